// KorOmxJsonMembers and the member list behind it (also used by
// KorOmxJsonObject::ForEachMemberOf): the tokenizer's spans, escapes undone, repeated names
// merged the way LoadFromString merges them.
#include "KorOmxJsonMembers.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "KorOmxJsonImpl.h"

namespace {

// A quick hash of a name, a word at a time (member names are mostly short ASCII).
std::uint64_t HashOf(const char* p, std::size_t n) noexcept {
  const char* const end = p + n;
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  auto load64 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  auto load32 = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return std::uint64_t{w};
  };
  // Whole loads only, the last one overlapping the one before: a tail put together byte by
  // byte would stall on its way through memory.
  if (n >= 8) {
    for (; end - p > 8; p += 8) mix(load64(p));
    mix(load64(end - 8));
  } else if (n >= 4) {
    mix(load32(p) | load32(end - 4) << 32);
  } else if (n > 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    mix(std::uint64_t{u[0]} | std::uint64_t{u[n / 2]} << 8 | std::uint64_t{u[n - 1]} << 16);
  }
  return h ^ (h >> 29);
}

// Escapes undone into `list.unescaped`; the span then points there.
void Unescape(KorJsonMemberList& list, std::string_view& span) {
  list.unescaped.push_back(KorJsonUnescape(span.data(), span.size()));
  if (list.unescaped.back().find('\0') != std::string::npos) list.zeroByte = true;
  span = list.unescaped.back();
}

}  // namespace

KorHRESULT KorJsonCollectMembers(std::string_view text, KorJsonMemberList& list) {
  list.unescaped.clear();
  list.zeroByte = false;
  const KorHRESULT code = KorJsonScanObjectMembers(text, list);
  if (code < 0) return code;
  std::vector<KorOmxJsonMember>& members = list.members;
  try {
    const std::size_t n = members.size();
    if (n > 0xFFFFFFFFu) throw std::bad_alloc();  // positions are kept in 32 bits below
    // Names are compared as they are shown: escapes undone first.
    for (const std::size_t i : list.escapedNames) Unescape(list, members[i].name);
    for (const std::size_t i : list.escapedTexts) Unescape(list, members[i].text);
    list.escapedNames.clear();
    list.escapedTexts.clear();

    // Repeated names: the first place keeps the last value. Two names can only be the same when
    // their hashes mark the same bit of a filter small enough to stay in cache (8 bits a
    // member); only the members whose bit is marked more than once go through an exact table.
    // For a large object of distinct names that is about one in ten, and the table is small:
    // a table of every name would be a random access to memory far from cache for each one.
    std::size_t bits = 64;
    int bitShift = 58;
    while (bits < 8 * n) bits *= 2, --bitShift;
    std::vector<std::uint64_t> once(bits / 64), twice(bits / 64);
    std::vector<std::uint32_t> hashes(n);
    auto bitOf = [&](std::uint32_t h) { return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> bitShift); };
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t h = static_cast<std::uint32_t>(HashOf(members[i].name.data(), members[i].name.size()));
      hashes[i] = h;
      const std::size_t b = bitOf(h);
      const std::uint64_t bit = std::uint64_t{1} << (b & 63);
      if (once[b >> 6] & bit) {
        twice[b >> 6] |= bit;
      } else {
        once[b >> 6] |= bit;
      }
    }
    auto candidate = [&](std::size_t i) {
      const std::size_t b = bitOf(hashes[i]);
      return (twice[b >> 6] >> (b & 63)) & 1;
    };
    std::size_t candidates = 0;
    for (std::size_t i = 0; i < n; ++i) candidates += candidate(i);
    if (candidates == 0) return code;

    // Positions of the candidates seen so far, each with its hash beside it.
    std::size_t slots = 16;
    int shift = 60;
    while (slots < 2 * candidates) slots *= 2, --shift;
    const std::size_t mask = slots - 1;
    std::vector<std::uint64_t> table(slots, ~std::uint64_t{0});
    std::vector<bool> repeated(n, false);
    bool anyRepeated = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!candidate(i)) continue;
      const KorOmxJsonMember& m = members[i];
      std::size_t at = static_cast<std::size_t>((std::uint64_t{hashes[i]} * 0x9E3779B97F4A7C15ull) >> shift) & mask;
      std::uint64_t e;
      for (; (e = table[at]) != ~std::uint64_t{0}; at = (at + 1) & mask) {
        if ((e >> 32) == hashes[i] && members[static_cast<std::size_t>(e & 0xFFFFFFFFull)].name == m.name) break;
      }
      if (e == ~std::uint64_t{0}) {
        table[at] = (std::uint64_t{hashes[i]} << 32) | i;
        continue;
      }
      KorOmxJsonMember& first = members[static_cast<std::size_t>(e & 0xFFFFFFFFull)];
      first.type = m.type;
      first.text = m.text;
      repeated[i] = anyRepeated = true;
    }
    if (anyRepeated) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (!repeated[i]) members[kept++] = members[i];
      members.resize(kept);
    }
  } catch (const std::bad_alloc&) {
    members.clear();
    list.unescaped.clear();
    return KOR_E_OUTOFMEMORY;
  }
  return code;
}

struct KorOmxJsonMembers::Impl {
  KorOmxUTF8String text;
  KorJsonMemberList list;
};

KorOmxJsonMembers::KorOmxJsonMembers() = default;

KorOmxJsonMembers::KorOmxJsonMembers(KorOmxJsonMembers&& other) noexcept
    : impl_(std::move(other.impl_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

KorOmxJsonMembers& KorOmxJsonMembers::operator=(KorOmxJsonMembers&& other) noexcept {
  if (this != &other) {
    impl_ = std::move(other.impl_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

KorOmxJsonMembers::~KorOmxJsonMembers() = default;

KorHRESULT KorOmxJsonMembers::Load(KorOmxUTF8String text) {
  data_ = nullptr;
  size_ = 0;
  try {
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->text = std::move(text);  // first: a short text is copied by the move, and the spans must see it there
    const KorHRESULT code = KorJsonCollectMembers(impl_->text.str(), impl_->list);
    data_ = impl_->list.members.data();
    size_ = impl_->list.members.size();
    return code;
  } catch (const std::bad_alloc&) {
    if (impl_) impl_->list.members.clear();
    return KOR_E_OUTOFMEMORY;
  }
}

bool KorOmxJsonMembers::HoldsZeroByte() const noexcept { return impl_ && impl_->list.zeroByte; }
