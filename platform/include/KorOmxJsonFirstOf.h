// KorOmxJsonFirstOf: for each text of a list, the position where the same text first stands.
//
// For the member names and texts of large objects, where most texts stand once: two texts can
// only be the same when their hashes mark the same bit of a filter small enough to stay in
// cache (8 bits a text), and only the texts whose bit is marked more than once are looked up
// in an exact table. A table of every text would cost a random access to memory far from
// cache for each one. Header-only, standard library only.
//
//   const std::vector<std::uint32_t> first = KorOmxJsonFirstOf(names.size(), [&](std::size_t i) { return names[i]; });
//   // first[i] == i: the first of its kind; else the earlier position of the same text
#ifndef KorOmxJsonFirstOf_h
#define KorOmxJsonFirstOf_h

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kor_omx_json_detail {

// A quick hash of a text, a word at a time, with whole loads only (the last one overlapping the
// one before: a tail put together byte by byte would stall on its way through memory).
inline std::uint32_t HashOf(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  const char* const end = p + n;
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  auto load = [](const char* at, std::size_t bytes) {
    std::uint64_t w = 0;
    std::memcpy(&w, at, bytes);
    return w;
  };
  if (n >= 8) {
    for (; end - p > 8; p += 8) mix(load(p, 8));
    mix(load(end - 8, 8));
  } else if (n >= 4) {
    mix(load(p, 4) | load(end - 4, 4) << 32);
  } else if (n > 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    mix(std::uint64_t{u[0]} | std::uint64_t{u[n / 2]} << 8 | std::uint64_t{u[n - 1]} << 16);
  }
  return static_cast<std::uint32_t>(h ^ (h >> 29));
}

}  // namespace kor_omx_json_detail

// `textAt(i)` gives the i-th text as a std::string_view, for i below `count` (which must be
// below 2^32 - 1). Throws std::bad_alloc when there is no memory for the tables.
template <class TextAt>
std::vector<std::uint32_t> KorOmxJsonFirstOf(std::size_t count, const TextAt& textAt) {
  using kor_omx_json_detail::HashOf;
  constexpr std::uint64_t kFree = ~std::uint64_t{0};
  constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ull;
  std::size_t bits = 64;
  int bitShift = 58;
  while (bits < 8 * count) bits *= 2, --bitShift;
  std::vector<std::uint64_t> once(bits / 64), twice(bits / 64);
  std::vector<std::uint32_t> first(count);  // each text's hash until its answer replaces it
  auto bitOf = [&](std::uint32_t h) { return static_cast<std::size_t>((h * kSpread) >> bitShift); };
  std::size_t marked = 0;  // the texts whose bit is marked more than once, at most
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t h = HashOf(textAt(i));
    first[i] = h;
    const std::size_t b = bitOf(h);
    const std::uint64_t bit = std::uint64_t{1} << (b & 63);
    if (!(once[b >> 6] & bit)) {
      once[b >> 6] |= bit;
    } else {
      marked += twice[b >> 6] & bit ? 1U : 2U;
      twice[b >> 6] |= bit;
    }
  }

  // The positions of the marked texts seen so far, each with its hash beside it.
  std::size_t slots = 16;
  int shift = 60;
  while (slots < 2 * marked) slots *= 2, --shift;
  const std::size_t mask = slots - 1;
  std::vector<std::uint64_t> table(marked ? slots : 0, kFree);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t h = first[i];
    const std::size_t b = bitOf(h);
    first[i] = static_cast<std::uint32_t>(i);
    if (!((twice[b >> 6] >> (b & 63)) & 1)) continue;
    const std::string_view text = textAt(i);
    std::size_t at = static_cast<std::size_t>((std::uint64_t{h} * kSpread) >> shift) & mask;
    std::uint64_t e;
    for (; (e = table[at]) != kFree; at = (at + 1) & mask)
      if ((e >> 32) == h && textAt(static_cast<std::size_t>(e & 0xFFFFFFFFull)) == text) break;
    if (e == kFree) {
      table[at] = (std::uint64_t{h} << 32) | i;
    } else {
      first[i] = static_cast<std::uint32_t>(e & 0xFFFFFFFFull);
    }
  }
  return first;
}

#endif
