// The UTF-8 rules of the platform, written once: the strings repair text by them and the JSON
// tokenizer rejects text by them (Unicode's table of well-formed byte sequences).
#ifndef KorUtf8_h
#define KorUtf8_h

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// One pass over bytes that arrive in pieces (an answer's body as the transport receives it),
// finding what FromBytesUpToZero would otherwise find in passes of its own once they are all
// there: the offset of the first zero byte and, for the bytes before it, whether they are
// well-formed, all ASCII, and how many characters they hold. A sequence cut between two pieces
// is kept (at most three bytes) until the next piece completes it.
class Scanner {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void Feed(const unsigned char* p, std::size_t n) noexcept {
    const std::size_t base = offset_;
    offset_ += n;
    if (zeroAt_ != kNone) return;
    std::size_t i = 0;
    if (!wellFormed_) {
      FindZero(p, n, base, 0);
      return;
    }
    if (pendingLength_ > 0) {
      const auto length = static_cast<std::size_t>(RuleOf(pending_[0]).length);
      while (pendingLength_ < length && i < n) {
        if (p[i] == 0) {  // the text ends inside a sequence
          wellFormed_ = false;
          zeroAt_ = base + i;
          return;
        }
        pending_[pendingLength_++] = p[i++];
      }
      if (pendingLength_ < length) return;
      if (WellFormedLength(pending_, length) != length) {
        Broken(p, n, base, i);
        return;
      }
      ++chars_;
      pendingLength_ = 0;
    }
    while (i < n) {
      if (n - i >= 8 && PlainAscii8(p + i)) {
        i += 8;
        chars_ += 8;
        continue;
      }
      const unsigned char b = p[i];
      if (b == 0) {
        zeroAt_ = base + i;
        return;
      }
      if (b < 0x80) {
        ++i;
        ++chars_;
        continue;
      }
      ascii_ = false;
      const auto length = static_cast<std::size_t>(RuleOf(b).length);
      if (length == 0) {
        Broken(p, n, base, i + 1);
        return;
      }
      if (n - i < length) {  // cut by the end of this piece: checked when the rest comes
        for (std::size_t j = i + 1; j < n; ++j)
          if (p[j] == 0) {
            wellFormed_ = false;
            zeroAt_ = base + j;
            return;
          }
        for (pendingLength_ = 0; i < n; ++i) pending_[pendingLength_++] = p[i];
        return;
      }
      if (WellFormedLength(p + i, length) != length) {
        Broken(p, n, base, i + 1);
        return;
      }
      i += length;
      ++chars_;
    }
  }
  // After the last piece.
  void Finish() noexcept {
    if (zeroAt_ == kNone && pendingLength_ > 0) wellFormed_ = false;  // the bytes end inside a sequence
    pendingLength_ = 0;
  }

  std::size_t ZeroAt() const noexcept { return zeroAt_; }
  bool WellFormed() const noexcept { return wellFormed_; }
  bool Ascii() const noexcept { return ascii_; }
  std::size_t Chars() const noexcept { return chars_; }

 private:
  // No byte is zero or at least 0x80.
  static bool PlainAscii8(const unsigned char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t lo = 0x0101010101010101ull, hi = 0x8080808080808080ull;
    return ((w | ((w - lo) & ~w)) & hi) == 0;
  }
  void Broken(const unsigned char* p, std::size_t n, std::size_t base, std::size_t from) noexcept {
    wellFormed_ = false;
    pendingLength_ = 0;
    FindZero(p, n, base, from);
  }
  void FindZero(const unsigned char* p, std::size_t n, std::size_t base, std::size_t from) noexcept {
    for (std::size_t j = from; j < n; ++j)
      if (p[j] == 0) {
        zeroAt_ = base + j;
        return;
      }
  }

  std::size_t offset_ = 0;
  std::size_t zeroAt_ = kNone;
  bool wellFormed_ = true;
  bool ascii_ = true;
  std::size_t chars_ = 0;
  unsigned char pending_[4] = {};
  std::size_t pendingLength_ = 0;
};

}  // namespace korutf8

#endif
