// The UTF-8 rules of the platform, written once: the strings repair text by them and the JSON
// tokenizer rejects text by them (Unicode's table of well-formed byte sequences).
#ifndef KorUtf8_h
#define KorUtf8_h

#include <cstddef>

namespace korutf8 {

// What a lead byte of at least 0x80 allows: the length of its sequence (0 when it cannot begin
// one) and the range of the second byte, which rules out overlong forms, surrogates and code
// points beyond U+10FFFF. Every later byte is a plain continuation byte.
struct LeadRule {
  int length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
};

constexpr LeadRule RuleOf(unsigned char lead) noexcept {
  LeadRule rule;
  if (lead >= 0xC2 && lead <= 0xDF) {
    rule.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    rule.length = 3;
    if (lead == 0xE0) rule.secondLow = 0xA0;
    if (lead == 0xED) rule.secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    rule.length = 4;
    if (lead == 0xF0) rule.secondLow = 0x90;
    if (lead == 0xF4) rule.secondHigh = 0x8F;
  }
  return rule;
}

constexpr bool IsContinuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The length of the well-formed sequence that begins at `p` (its lead byte at least 0x80), or 0
// when the `available` bytes from `p` do not hold one.
constexpr std::size_t WellFormedLength(const unsigned char* p, std::size_t available) noexcept {
  const LeadRule rule = RuleOf(p[0]);
  const auto length = static_cast<std::size_t>(rule.length);
  if (length == 0 || available < length) return 0;
  if (p[1] < rule.secondLow || p[1] > rule.secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!IsContinuation(p[i])) return 0;
  return length;
}

}  // namespace korutf8

#endif
