// KorUnicodeString: UTF-8 storage that is valid by construction.
//
// Every way text enters goes through AppendSanitized, so the rest of the class may assume
// well-formed UTF-8: a byte search can only match at character boundaries, and decoding
// never needs bounds beyond the end of the string.
#include "KorUnicodeString.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "KorUtf8.h"
struct KorUnicodeString::Index {
  std::atomic<int> refs{1};
  std::vector<std::uint32_t> offsets;  // byte offset of each character
};

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct SanitizeResult {
  std::size_t chars = 0;
  bool ascii = true;
};

using korutf8::IsContinuation;

// True when none of the 8 bytes is zero or has its top bit set.
inline bool AllPlainAscii8(const unsigned char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr std::uint64_t lo = 0x0101010101010101ull, hi = 0x8080808080808080ull;
  return ((w | ((w - lo) & ~w)) & hi) == 0;
}

inline bool AllPlainAscii32(const unsigned char* p) noexcept {
  std::uint64_t w[4];
  std::memcpy(w, p, sizeof w);
  constexpr std::uint64_t lo = 0x0101010101010101ull, hi = 0x8080808080808080ull;
  std::uint64_t seen = 0;
  for (const std::uint64_t x : w) seen |= x | ((x - lo) & ~x);
  return (seen & hi) == 0;
}

void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
  if (cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends the UTF-8 text of `data` (at most `n` bytes, ending early at a zero byte) to `out`,
// each ill-formed sequence replaced by U+FFFD. Never reads past `data + n`.
SanitizeResult AppendSanitized(std::string& out, const char* data, std::size_t n) {
  SanitizeResult r;
  if (!data || n == 0) return r;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + n;
  // Fast path: copy the longest prefix of plain ASCII in one piece (the common case).
  const unsigned char* q = p;
  while (end - q >= 8 && AllPlainAscii8(q)) q += 8;
  while (q < end && *q != 0 && *q < 0x80) ++q;
  out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
  r.chars = static_cast<std::size_t>(q - p);
  p = q;
  while (p < end) {
    const unsigned char b = *p;
    if (b == 0) break;  // a zero byte ends the text
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++p;
      ++r.chars;
      continue;
    }
    const korutf8::LeadRule rule = korutf8::RuleOf(b);
    const int len = rule.length;
    const unsigned char lo2 = rule.secondLow, hi2 = rule.secondHigh;
    r.ascii = false;
    if (len == 0) {
      AppendCodePoint(out, kReplacement);
      ++p;
      ++r.chars;
      continue;
    }
    // Accept the sequence only when every byte is in range; otherwise replace the maximal
    // valid prefix (at least the lead byte) by one U+FFFD and resume at the offending byte.
    int good = 1;
    if (p + 1 < end && p[1] >= lo2 && p[1] <= hi2) {
      good = 2;
      while (good < len && p + good < end && IsContinuation(p[good])) ++good;
    }
    if (good == len) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    } else {
      AppendCodePoint(out, kReplacement);
    }
    p += good;
    ++r.chars;
  }
  return r;
}

inline std::size_t SeqLen(unsigned char b) noexcept { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// Decodes the character at `p` of valid UTF-8.
inline char32_t DecodeAt(const unsigned char* p) noexcept {
  const unsigned char b = p[0];
  if (b < 0x80) return b;
  if (b < 0xE0) return (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
  if (b < 0xF0) return (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  return (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

bool IsAllAscii(const std::string& s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  for (; end - p >= 8; p += 8) {  // a word at a time: large texts are mostly ASCII
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; p < end; ++p)
    if (*p >= 0x80) return false;
  return true;
}

// Byte offset of character `charPos` (clamped), by walking from the start.
std::size_t WalkToChar(const std::string& s, int charPos) noexcept {
  std::size_t off = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (int i = 0; i < charPos && off < s.size(); ++i) off += SeqLen(p[off]);
  return std::min(off, s.size());
}

std::size_t CountChars(const char* data, std::size_t n) noexcept {
  std::size_t c = 0;
  for (std::size_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(data[i]) & 0xC0u) != 0x80u) ++c;
  return c;
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

KorUnicodeString::KorUnicodeString() noexcept = default;

KorUnicodeString::KorUnicodeString(const char* utf8z) {
  if (utf8z) {
    auto r = AppendSanitized(utf8_, utf8z, std::strlen(utf8z));
    nchars_ = static_cast<int>(r.chars);
    ascii_ = r.ascii;
  }
}

KorUnicodeString::KorUnicodeString(const char* utf8, std::size_t nbytes) {
  auto r = AppendSanitized(utf8_, utf8, nbytes);
  nchars_ = static_cast<int>(r.chars);
  ascii_ = r.ascii;
}

KorUnicodeString::KorUnicodeString(std::string_view utf8) : KorUnicodeString(utf8.data(), utf8.size()) {}

KorUnicodeString::KorUnicodeString(const KorUnicodeChar& c, int count) {
  if (count <= 0 || c.Value() == 0) return;
  std::string one;
  AppendCodePoint(one, c.Value());
  utf8_.reserve(one.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) utf8_ += one;
  nchars_ = count;
  ascii_ = one.size() == 1;
}

KorUnicodeString::KorUnicodeString(const KorUnicodeString& o) : utf8_(o.utf8_), nchars_(o.nchars_), ascii_(o.ascii_) {
  Index* ix = o.index_.load(std::memory_order_acquire);
  if (ix) {
    ix->refs.fetch_add(1, std::memory_order_relaxed);
    index_.store(ix, std::memory_order_relaxed);
  }
}

KorUnicodeString::KorUnicodeString(KorUnicodeString&& o) noexcept
    : utf8_(std::move(o.utf8_)), nchars_(o.nchars_), ascii_(o.ascii_) {
  index_.store(o.index_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_relaxed);
  o.utf8_.clear();
  o.nchars_ = 0;
  o.ascii_ = true;
}

KorUnicodeString& KorUnicodeString::operator=(const KorUnicodeString& o) {
  if (this == &o) return *this;
  utf8_ = o.utf8_;
  Changed();
  nchars_ = o.nchars_;
  ascii_ = o.ascii_;
  Index* ix = o.index_.load(std::memory_order_acquire);
  if (ix) {
    ix->refs.fetch_add(1, std::memory_order_relaxed);
    index_.store(ix, std::memory_order_release);
  }
  return *this;
}

KorUnicodeString& KorUnicodeString::operator=(KorUnicodeString&& o) noexcept {
  if (this == &o) return *this;
  Changed();
  utf8_ = std::move(o.utf8_);
  nchars_ = o.nchars_;
  ascii_ = o.ascii_;
  index_.store(o.index_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
  o.utf8_.clear();
  o.nchars_ = 0;
  o.ascii_ = true;
  return *this;
}

KorUnicodeString& KorUnicodeString::operator=(const char* utf8z) {
  if (utf8z && utf8z >= utf8_.data() && utf8z <= utf8_.data() + utf8_.size()) {
    // Assigning a pointer into our own text: copy first.
    std::string copy(utf8z);
    return *this = copy.c_str();
  }
  Changed();
  utf8_.clear();
  nchars_ = 0;
  ascii_ = true;
  if (utf8z) {
    auto r = AppendSanitized(utf8_, utf8z, std::strlen(utf8z));
    nchars_ = static_cast<int>(r.chars);
    ascii_ = r.ascii;
  }
  return *this;
}

KorUnicodeString::~KorUnicodeString() { Changed(); }

std::string KorUnicodeString::ReleaseUtf8() && noexcept {
  Changed();
  std::string out = std::move(utf8_);
  utf8_.clear();
  nchars_ = 0;
  ascii_ = true;
  return out;
}

namespace {

// True when the bytes are well-formed UTF-8 without a zero byte; `ascii` tells whether they
// are all below 0x80 (meaningful only when true is returned).
bool CheckUTF8(std::string_view bytes, bool& ascii) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const begin = p;
  const unsigned char* const end = p + bytes.size();
  ascii = true;
  while (p < end) {
    if (end - p >= 32 && AllPlainAscii32(p)) {  // the bulk of a large text, four words a step
      p += 32;
      continue;
    }
    if (end - p >= 8) {
      if (AllPlainAscii8(p)) {
        p += 8;
        continue;
      }
    } else if (end - begin >= 8 && AllPlainAscii8(end - 8)) {
      return true;  // the short rest, checked as part of the last whole word
    }
    const unsigned char b = *p;
    if (b == 0) return false;
    if (b < 0x80) {
      ++p;
      continue;
    }
    ascii = false;
    const std::size_t len = korutf8::WellFormedLength(p, static_cast<std::size_t>(end - p));
    if (len == 0) return false;
    p += len;
  }
  return true;
}

}  // namespace

KorUnicodeString KorUnicodeString::FromUTF8(std::string&& utf8) {
  bool ascii = true;
  if (!CheckUTF8(utf8, ascii)) return KorUnicodeString(utf8.data(), utf8.size());
  KorUnicodeString s;
  s.utf8_ = std::move(utf8);
  s.ascii_ = ascii;
  s.nchars_ = static_cast<int>(ascii ? s.utf8_.size() : CountChars(s.utf8_.data(), s.utf8_.size()));
  return s;
}

KorUnicodeString KorUnicodeString::FromBytesUpToZero(std::string&& bytes) {
  if (const std::size_t zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  return FromUTF8(std::move(bytes));
}

KorUnicodeString KorUnicodeString::FromBytesUpToZero(std::string&& bytes, const ScannedText& scanned) {
  const std::size_t end = scanned.zeroAt == static_cast<std::size_t>(-1) ? bytes.size() : scanned.zeroAt;
  const std::size_t chars = scanned.ascii ? end : scanned.chars;
  if (!scanned.known || !scanned.wellFormed || end > bytes.size() || chars > end ||
      end > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return FromBytesUpToZero(std::move(bytes));
  bytes.resize(end);
  KorUnicodeString s;
  s.utf8_ = std::move(bytes);
  s.ascii_ = scanned.ascii;
  s.nchars_ = static_cast<int>(chars);
  return s;
}

bool KorUnicodeString::IsValidUTF8(std::string_view bytes) noexcept {
  bool ascii = true;
  return CheckUTF8(bytes, ascii);
}

// ---- index ---------------------------------------------------------------------------------

void KorUnicodeString::Changed() noexcept {
  // Most strings never build an index; a plain load spares them an atomic exchange on every
  // change and destruction. Changing is never concurrent with other use, so this is exact.
  if (!index_.load(std::memory_order_relaxed)) return;
  Index* ix = index_.exchange(nullptr, std::memory_order_acq_rel);
  if (ix && ix->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ix;
}

void KorUnicodeString::Recount() noexcept {
  ascii_ = IsAllAscii(utf8_);
  nchars_ = ascii_ ? static_cast<int>(utf8_.size()) : static_cast<int>(CountChars(utf8_.data(), utf8_.size()));
}

const KorUnicodeString::Index* KorUnicodeString::BuildIndex() const {
  Index* ix = index_.load(std::memory_order_acquire);
  if (ix) return ix;
  auto* fresh = new (std::nothrow) Index;
  if (!fresh) return nullptr;
  try {
    fresh->offsets.reserve(static_cast<std::size_t>(nchars_));
    const auto* p = reinterpret_cast<const unsigned char*>(utf8_.data());
    for (std::size_t off = 0; off < utf8_.size(); off += SeqLen(p[off]))
      fresh->offsets.push_back(static_cast<std::uint32_t>(off));
  } catch (...) {
    delete fresh;
    return nullptr;
  }
  // Two readers may race to build it; the first to publish wins.
  Index* expected = nullptr;
  if (index_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return fresh;
  delete fresh;
  return expected;
}

std::size_t KorUnicodeString::ByteOffset(int charPos) const noexcept {
  if (charPos <= 0) return 0;
  if (charPos >= nchars_) return utf8_.size();
  if (ascii_) return static_cast<std::size_t>(charPos);
  if (const Index* ix = BuildIndex()) return ix->offsets[static_cast<std::size_t>(charPos)];
  return WalkToChar(utf8_, charPos);
}

int KorUnicodeString::CharPosOfByte(std::size_t byteOffset) const noexcept {
  if (ascii_) return static_cast<int>(std::min(byteOffset, utf8_.size()));
  if (const Index* ix = index_.load(std::memory_order_acquire)) {
    auto it = std::lower_bound(ix->offsets.begin(), ix->offsets.end(), static_cast<std::uint32_t>(byteOffset));
    return static_cast<int>(it - ix->offsets.begin());
  }
  return static_cast<int>(CountChars(utf8_.data(), std::min(byteOffset, utf8_.size())));
}

// ---- reading -------------------------------------------------------------------------------

int KorUnicodeString::GetLengthInChar() const noexcept { return nchars_; }

KorUnicodeChar KorUnicodeString::operator[](int pos) const noexcept {
  if (pos < 0 || pos >= nchars_) return KorUnicodeChar(char32_t{0});
  if (ascii_)
    return KorUnicodeChar(static_cast<char32_t>(static_cast<unsigned char>(utf8_[static_cast<std::size_t>(pos)])));
  const auto* p = reinterpret_cast<const unsigned char*>(utf8_.data());
  return KorUnicodeChar(DecodeAt(p + ByteOffset(pos)));
}

int KorUnicodeString::SearchSubString(const KorUnicodeString& sub, int start, int mode) const {
  if (mode == Backward) {
    // The last occurrence beginning at or before `start`.
    std::size_t from = (start < 0 || start >= nchars_) ? utf8_.size() : ByteOffset(start);
    std::size_t at = utf8_.rfind(sub.utf8_, from);
    return at == std::string::npos ? -1 : CharPosOfByte(at);
  }
  if (start < 0) start = 0;
  if (start > nchars_) return -1;
  std::size_t at = utf8_.find(sub.utf8_, ByteOffset(start));
  return at == std::string::npos ? -1 : CharPosOfByte(at);
}

KorUnicodeString KorUnicodeString::SubString(int pos, int count) const {
  KorUnicodeString out;
  pos = std::clamp(pos, 0, nchars_);
  count = std::clamp(count, 0, nchars_ - pos);
  if (count == 0) return out;
  const std::size_t b = ByteOffset(pos), e = ByteOffset(pos + count);
  out.utf8_.assign(utf8_, b, e - b);
  out.nchars_ = count;
  out.ascii_ = ascii_ || IsAllAscii(out.utf8_);
  return out;
}

// ---- changing ------------------------------------------------------------------------------

KorUnicodeString& KorUnicodeString::operator+=(const KorUnicodeString& s) {
  if (s.utf8_.empty()) return *this;
  Changed();
  utf8_ += s.utf8_;  // safe for s == *this: std::string handles self-append
  nchars_ += s.nchars_;
  ascii_ = ascii_ && s.ascii_;
  return *this;
}

KorUnicodeString& KorUnicodeString::operator+=(const char* utf8z) {
  if (!utf8z || !*utf8z) return *this;
  if (utf8z >= utf8_.data() && utf8z <= utf8_.data() + utf8_.size()) {
    std::string copy(utf8z);
    return *this += copy.c_str();
  }
  Changed();
  auto r = AppendSanitized(utf8_, utf8z, std::strlen(utf8z));
  nchars_ += static_cast<int>(r.chars);
  ascii_ = ascii_ && r.ascii;
  return *this;
}

KorUnicodeString& KorUnicodeString::operator+=(const KorUnicodeChar& c) {
  if (c.Value() == 0) return *this;
  Changed();
  const std::size_t before = utf8_.size();
  AppendCodePoint(utf8_, c.Value());
  ++nchars_;
  ascii_ = ascii_ && utf8_.size() - before == 1;
  return *this;
}

int KorUnicodeString::ReplaceAll(const KorUnicodeString& from, const KorUnicodeString& to) {
  if (from.utf8_.empty()) return 0;
  std::size_t at = utf8_.find(from.utf8_);
  if (at == std::string::npos) return 0;
  // `from` or `to` may be this very string: copy only then.
  std::string aliasCopy;
  const std::string* aliased = (&from == this || &to == this) ? &(aliasCopy = utf8_) : nullptr;
  const std::string& pat = &from == this ? *aliased : from.utf8_;
  const std::string& repl = &to == this ? *aliased : to.utf8_;
  std::string out;
  out.reserve(utf8_.size());
  std::size_t last = 0;
  int count = 0;
  while (at != std::string::npos) {
    out.append(utf8_, last, at - last);
    out += repl;
    last = at + pat.size();
    ++count;
    at = utf8_.find(pat, last);
  }
  out.append(utf8_, last, std::string::npos);
  Changed();
  utf8_.swap(out);
  Recount();
  return count;
}

KorUnicodeString& KorUnicodeString::Remove(int pos, int count) {
  pos = std::clamp(pos, 0, nchars_);
  count = std::clamp(count, 0, nchars_ - pos);
  if (count == 0) return *this;
  std::size_t b, e;
  if (ascii_) {
    b = static_cast<std::size_t>(pos);
    e = b + static_cast<std::size_t>(count);
  } else {
    b = WalkToChar(utf8_, pos);
    e = b;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8_.data());
    for (int i = 0; i < count && e < utf8_.size(); ++i) e += SeqLen(p[e]);
  }
  Changed();
  utf8_.erase(b, e - b);
  nchars_ -= count;
  if (!ascii_) ascii_ = IsAllAscii(utf8_);
  return *this;
}

// Case changes touch ASCII letters only, so byte lengths and the index stay valid.
KorUnicodeString& KorUnicodeString::ToLower() {
  for (char& c : utf8_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return *this;
}

KorUnicodeString& KorUnicodeString::ToUpper() {
  for (char& c : utf8_)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return *this;
}

KorHRESULT KorUnicodeString::BuildFromUTF8(const char* utf8, std::size_t nbytes) {
  if (!utf8 && nbytes != 0) return KOR_E_INVALIDARG;
  if (utf8 && utf8 >= utf8_.data() && utf8 <= utf8_.data() + utf8_.size()) {
    std::string copy(utf8, std::min(nbytes, static_cast<std::size_t>(utf8_.data() + utf8_.size() - utf8)));
    return BuildFromUTF8(copy.data(), copy.size());
  }
  Changed();
  utf8_.clear();
  auto r = AppendSanitized(utf8_, utf8, nbytes);
  nchars_ = static_cast<int>(r.chars);
  ascii_ = r.ascii;
  return KOR_S_OK;
}

namespace {

// True when `f` holds exactly one conversion, for an int: %[flags][width][.precision][h|hh]
// followed by d, i, o, u, x or X ("%%" stands for itself and may appear anywhere). Width and
// precision are bounded so the output stays small.
bool IsSingleIntFormat(const char* f) noexcept {
  int conversions = 0;
  for (const char* p = f; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (digits > 3) return false;
    if (*p == '.') {
      ++p;
      digits = 0;
      while (*p >= '0' && *p <= '9') ++p, ++digits;
      if (digits > 3) return false;
    }
    if (*p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    }
    if (!*p || !std::strchr("diouxX", *p)) return false;
    ++conversions;
  }
  return conversions == 1;
}

}  // namespace

KorHRESULT KorUnicodeString::BuildFromNum(int value, const char* format) {
  if (!format || !IsSingleIntFormat(format)) format = "%d";
  if (std::strcmp(format, "%d") == 0) {
    // The common case, without a formatted print (a polling loop numbers every iteration).
    char digits[16];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    return BuildFromUTF8(digits, static_cast<std::size_t>(r.ptr - digits));
  }
  char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buf, sizeof buf, format, value);
  std::string big;
  if (n >= static_cast<int>(sizeof buf)) {
    big.resize(static_cast<std::size_t>(n) + 1);
    n = std::snprintf(big.data(), big.size(), format, value);
  }
#pragma GCC diagnostic pop
  if (n < 0) return KOR_E_FAIL;
  return BuildFromUTF8(big.empty() ? buf : big.data(), static_cast<std::size_t>(n));
}

// ---- free operators ------------------------------------------------------------------------

KorUnicodeString operator+(const KorUnicodeString& a, const KorUnicodeString& b) {
  KorUnicodeString r(a);
  r += b;
  return r;
}

KorUnicodeString operator+(const KorUnicodeString& a, const char* b) {
  KorUnicodeString r(a);
  r += b;
  return r;
}

KorUnicodeString operator+(const char* a, const KorUnicodeString& b) {
  KorUnicodeString r(a);
  r += b;
  return r;
}
