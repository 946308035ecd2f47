// KorSecretMask: the secret registry and the one masker over it.
//
// How a text is searched: a run that decodes to a secret is either the raw secret, found with
// memmem, or it holds an escape ("%", "\", or "+" when a secret has a blank) within its first
// L bytes (L: the longest secret), found with memchr; only the positions up to L before each
// escape are tried. A URL's userinfo starts after "//" or "%2F%2F", found with memchr too. So a
// text is never decoded byte by byte; each try is a short walk over the forms of one secret.
#include "KorSecretMask.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KorCoreInternal.h"
#include "KorTrace.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// So that a process that keeps obtaining tickets (or a peer that sends huge ones) cannot make
// every line ever slower, the oldest secrets are forgotten beyond these bounds; tickets that old
// have long expired. Real tickets are tens of bytes: the bounds hold hundreds of them.
constexpr std::size_t kMaxSecrets = 256;
constexpr std::size_t kMaxSecretBytesInAll = 256 * 1024;
// The longest form of one byte: "\u00XX".
constexpr std::size_t kMaxFormBytes = 6;
// A stream holds back at least this much, so that a URL's "%3A%2F%2F" is seen whole.
constexpr std::size_t kMinHoldBack = 16;
// A userinfo is looked for this far at most: a stream holds back the text after a "//" until
// its end shows, and no userinfo is longer.
constexpr std::size_t kMaxUserinfoBytes = 64 * 1024;

// The secrets in force, immutable once published: any number of threads may share one.
struct Snapshot {
  std::vector<std::string> secrets;
  std::array<std::vector<std::uint32_t>, 256> byFirst;  // indices of the secrets starting with the byte
  std::size_t longest = 0;
  bool blank = false;  // some secret holds a blank: "+" may stand for it
};

struct Registry {
  std::mutex addMutex;              // one registration at a time
  std::deque<std::string> secrets;  // registration order, for forgetting the oldest
  std::unordered_set<std::string> known;
  std::size_t bytes = 0;

  std::mutex publishMutex;  // guards `current` only, so that masking is not held up by a rebuild
  std::shared_ptr<const Snapshot> current;
  std::atomic<bool> any{false};
};

// Never destroyed: lines are masked from static destructors of other libraries.
Registry& Secrets() {
  static auto* r = new Registry;
  return *r;
}

std::shared_ptr<const Snapshot> Current() {
  Registry& r = Secrets();
  if (!r.any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(r.publishMutex);
  return r.current;
}

int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of "%XX" at `at`, or -1.
int Percent(std::string_view t, std::size_t at) {
  if (at + 2 >= t.size() || t[at] != '%') return -1;
  const int h = Hex(static_cast<unsigned char>(t[at + 1])), l = Hex(static_cast<unsigned char>(t[at + 2]));
  return h < 0 || l < 0 ? -1 : (h << 4) | l;
}

// The value of the four hex digits at `at`, or -1.
long Hex4(std::string_view t, std::size_t at) {
  if (at + 4 > t.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = Hex(static_cast<unsigned char>(t[at + k]));
    if (h < 0) return -1;
    v = (v << 4) | h;
  }
  return v;
}

// A JSON "\u" escape at `at` (one, or a surrogate pair): the UTF-8 bytes it stands for and its
// length in the text; 0 when there is none.
std::size_t UnicodeEscape(std::string_view t, std::size_t at, char (&bytes)[4], std::size_t& count) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return 0;
  long cp = Hex4(t, at + 2);
  std::size_t length = 6;
  if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return 0;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (at + 12 > t.size() || t[at + 6] != '\\' || t[at + 7] != 'u') return 0;
    const long low = Hex4(t, at + 8);
    if (low < 0xDC00 || low > 0xDFFF) return 0;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    length = 12;
  }
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    count = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    count = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    count = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    count = 4;
  }
  return length;
}

// The byte a JSON two-character escape "\X" stands for, or -1.
int ShortEscape(char x) {
  switch (x) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return -1;
  }
}

// The end of the longest run from `p` that decodes to `s`, 0 when none does. A walk over the
// ways the text can be read (a "%" is itself or starts "%XX", and so on), each state visited
// once, so that no text can make it exponential.
std::size_t LongestRun(const std::string& s, std::string_view t, std::size_t p) {
  struct State {
    std::size_t q, i;
  };
  // Most walks end within a few states: those need no allocation.
  State inline_[16];
  std::size_t depth = 0;
  std::vector<State> more;
  std::unordered_set<std::uint64_t> seen;  // used once the walk branches much
  std::size_t pushes = 0, best = 0;
  const auto push = [&](std::size_t q, std::size_t i) {
    if (++pushes > 64 && !seen.insert((static_cast<std::uint64_t>(q - p) << 32) | i).second) return;
    if (depth < std::size(inline_)) {
      inline_[depth++] = {q, i};
    } else {
      more.push_back({q, i});
    }
  };
  push(p, 0);
  while (depth > 0 || !more.empty()) {
    State st;
    if (!more.empty()) {
      st = more.back();
      more.pop_back();
    } else {
      st = inline_[--depth];
    }
    if (st.i == s.size()) {
      best = std::max(best, st.q);
      continue;
    }
    if (st.q >= t.size()) continue;
    const char c = t[st.q];
    const char b = s[st.i];
    if (c == b) push(st.q + 1, st.i + 1);
    if (c == '%' && Percent(t, st.q) == static_cast<unsigned char>(b)) push(st.q + 3, st.i + 1);
    if (c == '+' && b == ' ') push(st.q + 1, st.i + 1);
    if (c == '\\' && st.q + 1 < t.size()) {
      const int e = ShortEscape(t[st.q + 1]);
      if (e >= 0 && static_cast<char>(e) == b) push(st.q + 2, st.i + 1);
      char bytes[4];
      std::size_t count = 0;
      if (const std::size_t length = UnicodeEscape(t, st.q, bytes, count);
          length != 0 && s.compare(st.i, count, bytes, count) == 0) {
        push(st.q + length, st.i + count);
      }
    }
  }
  return best;
}

// The end of the longest run from `p` that decodes to any secret, 0 when none does. Only the
// secrets whose first byte the first form at `p` can stand for are tried.
std::size_t LongestAt(const Snapshot& snap, std::string_view t, std::size_t p) {
  int firsts[4];
  std::size_t count = 0;
  const auto add = [&](int b) {
    for (std::size_t k = 0; k < count; ++k)
      if (firsts[k] == b) return;
    firsts[count++] = b;
  };
  const auto c = static_cast<unsigned char>(t[p]);
  add(c);
  if (c == '%') {
    if (const int v = Percent(t, p); v >= 0) add(v);
  } else if (c == '+') {
    add(' ');
  } else if (c == '\\' && p + 1 < t.size()) {
    if (const int e = ShortEscape(t[p + 1]); e >= 0) add(e);
    char bytes[4];
    std::size_t n = 0;
    if (UnicodeEscape(t, p, bytes, n) != 0) add(static_cast<unsigned char>(bytes[0]));
  }
  std::size_t best = 0;
  for (std::size_t k = 0; k < count; ++k)
    for (const std::uint32_t j : snap.byFirst[static_cast<std::size_t>(firsts[k])])
      best = std::max(best, LongestRun(snap.secrets[j], t, p));
  return best;
}

bool IsUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool IsUserinfoByte(unsigned char c) {
  return IsUnreserved(c) || c == '%' || c == ':' || std::strchr("!$&'()*+,;=", c) != nullptr;
}

bool IsSchemeByte(unsigned char c) { return IsUnreserved(c) || c == '+'; }

bool EqualsFolded(std::string_view t, std::size_t at, std::string_view pattern) {
  if (at + pattern.size() > t.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    char a = t[at + k];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != pattern[k]) return false;
  }
  return true;
}

enum class Found { No, Yes, NeedMore };

// The userinfo of a URL whose "//" (or "%2F%2F") starts at `c`: [begin, end) before its "@" (or
// "%40"). NeedMore when only more text can tell (a stream's piece ends inside it).
Found Userinfo(std::string_view t, std::size_t c, bool last, std::size_t& begin, std::size_t& end) {
  const bool raw = t[c] == '/';
  if (raw) {
    if (c + 1 >= t.size() || t[c + 1] != '/' || c < 2 || t[c - 1] != ':' ||
        !IsSchemeByte(static_cast<unsigned char>(t[c - 2])))
      return Found::No;
    begin = c + 2;
  } else {
    if (!EqualsFolded(t, c, "%2F%2F") || c < 4 || !EqualsFolded(t, c - 3, "%3A") ||
        !IsSchemeByte(static_cast<unsigned char>(t[c - 4])))
      return Found::No;
    begin = c + 6;
  }
  std::size_t k = begin;
  for (;;) {
    if (k >= t.size() || k - begin > kMaxUserinfoBytes) {
      if (k >= t.size() && !last && k - begin <= kMaxUserinfoBytes) return Found::NeedMore;
      return Found::No;
    }
    const auto b = static_cast<unsigned char>(t[k]);
    if (raw) {
      if (b == '@') break;
      if (!IsUserinfoByte(b)) return Found::No;
      ++k;
    } else {
      // Inside a form value: "&" and "=" end it; every reserved byte is "%XX".
      if (b == '%') {
        if (k + 2 >= t.size()) {
          if (!last) return Found::NeedMore;
          return Found::No;
        }
        const int v = Percent(t, k);
        if (v < 0) return Found::No;
        if (v == '@') break;
        if (v == '/' || v == '?' || v == '#') return Found::No;
        k += 3;
      } else if (IsUnreserved(b) || b == '+') {
        ++k;
      } else {
        return Found::No;
      }
    }
  }
  if (k == begin) return Found::No;
  end = k;
  return Found::Yes;
}

// The next position at or after `p` of a byte or a pattern, found once and kept until passed.
class NextOf {
 public:
  std::size_t Byte(std::string_view t, std::size_t p, char c) {
    if (!valid_ || (at_ != kNone && at_ < p)) {
      const void* r = p < t.size() ? std::memchr(t.data() + p, c, t.size() - p) : nullptr;
      at_ = r ? static_cast<std::size_t>(static_cast<const char*>(r) - t.data()) : kNone;
      valid_ = true;
    }
    return at_;
  }
  // memchr for the first byte, then a compare: most texts never hold that byte where a secret
  // could start, and then the search runs at memchr's speed (memmem's is a few times lower).
  std::size_t Text(std::string_view t, std::size_t p, const std::string& s) {
    if (!valid_ || (at_ != kNone && at_ < p)) {
      at_ = t.find(s, p);
      valid_ = true;
    }
    return at_;
  }

 private:
  std::size_t at_ = kNone;
  bool valid_ = false;
};

// Examines the starts in [from, limit) of `t` in order and reports each masked run to
// `onRun(begin, end)`, in order of their beginnings. Bytes before `from` may be read (a URL's
// scheme). Returns where the examining stopped: `limit`, or the "//" of a URL whose userinfo
// only more text can tell.
template <class OnRun>
std::size_t FindRuns(const Snapshot* snap, std::string_view t, std::size_t from, std::size_t limit, bool last,
                     OnRun&& onRun) {
  constexpr std::size_t kMaxEscapes = 3;
  // The searches run over one block at a time, so that a long text is read from memory once
  // and each further search finds it in the cache.
  constexpr std::size_t kBlock = 64 * 1024;
  char escapes[kMaxEscapes] = {'%', '\\', '+'};
  const std::size_t escapeCount = snap == nullptr ? 0 : (snap->blank ? 3 : 2);
  const std::size_t window = snap == nullptr ? 0 : snap->longest - 1;
  // A text is searched once per secret: a handful in a session, no allocation for those.
  const std::size_t secretCount = snap ? snap->secrets.size() : 0;
  NextOf fewRaw[8];
  std::vector<NextOf> manyRaw(secretCount > std::size(fewRaw) ? secretCount : 0);
  NextOf* nextRaw = manyRaw.empty() ? fewRaw : manyRaw.data();
  std::size_t deferredBegin = kNone, deferredEnd = 0;  // a userinfo found ahead
  for (std::size_t blockBegin = from; blockBegin < limit;) {
    const std::size_t blockEnd = limit - blockBegin > kBlock ? blockBegin + kBlock : limit;
    // What may begin a run that starts in the block: a raw secret starting in it, an escape up to
    // `window` bytes past it.
    const std::string_view rawPart = t.substr(0, std::min(t.size(), blockEnd + window));
    const std::string_view escapePart = rawPart;
    const std::string_view slashPart = t.substr(0, blockEnd);
    for (std::size_t j = 0; j < secretCount; ++j) nextRaw[j] = NextOf();
    NextOf nextEscape[kMaxEscapes];
    NextOf nextSlash, nextPercent;
    std::size_t p = blockBegin;
    while (p < blockEnd) {
      std::size_t c = deferredBegin;
      for (std::size_t j = 0; j < secretCount; ++j) c = std::min(c, nextRaw[j].Text(rawPart, p, snap->secrets[j]));
      for (std::size_t k = 0; k < escapeCount; ++k) {
        const std::size_t e = nextEscape[k].Byte(escapePart, p, escapes[k]);
        if (e != kNone) c = std::min(c, std::max(p, e >= window ? e - window : 0));
      }
      c = std::min(c, nextSlash.Byte(slashPart, p, '/'));
      // With secrets, every "%" is reached through its escape window already.
      if (escapeCount == 0) c = std::min(c, nextPercent.Byte(slashPart, p, '%'));
      if (c == kNone || c >= blockEnd) break;
      std::size_t end = snap ? LongestAt(*snap, t, c) : 0;
      if (c == deferredBegin) {
        end = std::max(end, deferredEnd);
        deferredBegin = kNone;
      }
      if (end > c) onRun(c, end);
      if ((t[c] == '/' || t[c] == '%') && deferredBegin == kNone) {
        std::size_t begin = 0, stop = 0;
        const Found found = Userinfo(t, c, last, begin, stop);
        // A userinfo that begins past the examined part is looked for again with the next piece.
        if (found == Found::NeedMore || (found == Found::Yes && begin >= limit)) return c;
        if (found == Found::Yes) {
          deferredBegin = begin;
          deferredEnd = stop;
        }
      }
      p = c + 1;
    }
    blockBegin = blockEnd;
  }
  return limit;
}

// Joins the runs reported in order into masks: clear text is handed on, each run (runs that
// overlap or touch as one) as the mask.
template <class Sink>
class Joiner {
 public:
  explicit Joiner(Sink& sink) : sink_(sink) {}
  void Run(std::string_view t, std::size_t begin, std::size_t end) {
    if (open_ && begin <= maskEnd_) {
      maskEnd_ = std::max(maskEnd_, end);
      return;
    }
    Close();
    if (begin > clear_) sink_(t.substr(clear_, begin - clear_));
    sink_(KorSecretMaskShown);
    open_ = true;
    maskEnd_ = end;
  }
  // No run can begin before `examined` any more.
  void Examined(std::string_view t, std::size_t examined) {
    if (open_ && maskEnd_ < examined) Close();
    if (!open_ && examined > clear_) {
      sink_(t.substr(clear_, examined - clear_));
      clear_ = examined;
    }
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    clear_ = std::max(clear_, maskEnd_);
  }

 private:
  Sink& sink_;
  bool open_ = false;
  std::size_t maskEnd_ = 0;
  std::size_t clear_ = 0;
};

std::string MaskWhole(const Snapshot* snap, std::string_view text) {
  std::string out;
  bool changed = false;
  auto sink = [&](std::string_view piece) {
    if (!changed) {
      out.reserve(text.size());
      changed = true;
    }
    out.append(piece);
  };
  Joiner<decltype(sink)> joiner(sink);
  bool any = false;
  FindRuns(snap, text, 0, text.size(), true, [&](std::size_t b, std::size_t e) {
    any = true;
    joiner.Run(text, b, e);
  });
  if (!any) return std::string(text);
  joiner.Close();
  joiner.Examined(text, text.size());
  return out;
}

bool IsNameByte(unsigned char c) { return IsUnreserved(c); }

// The value spans of credential fields: "name=value" after a separator, and JSON members
// "name": "value". In order, not overlapping.
std::vector<std::pair<std::size_t, std::size_t>> FieldSpans(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Form fields and query parameters.
  for (std::size_t at = t.find('='); at != kNone; at = t.find('=', at + 1)) {
    std::size_t n = at;
    while (n > 0 && IsNameByte(static_cast<unsigned char>(t[n - 1]))) --n;
    if (n == at || (n > 0 && std::strchr("&?;, \t\r\n\"", t[n - 1]) == nullptr)) continue;
    if (!KorSecretIsFieldName(t.substr(n, at - n))) continue;
    std::size_t end = at + 1;
    while (end < t.size() && std::strchr("&;# \t\r\n\"", t[end]) == nullptr) ++end;
    if (end > at + 1) spans.emplace_back(at + 1, end);
  }
  // JSON members: strings paired from the start, so that a quote inside a string is not one.
  const auto stringEnd = [&](std::size_t open) {  // the closing quote of the string at `open`
    for (std::size_t k = open + 1; k < t.size(); ++k) {
      if (t[k] == '\\') {
        ++k;
      } else if (t[k] == '"') {
        return k;
      }
    }
    return kNone;
  };
  const auto blanks = [&](std::size_t k) {
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\r' || t[k] == '\n')) ++k;
    return k;
  };
  for (std::size_t at = t.find('"'); at != kNone;) {
    const std::size_t close = stringEnd(at);
    if (close == kNone) break;
    std::size_t k = blanks(close + 1);
    if (k < t.size() && t[k] == ':') {
      k = blanks(k + 1);
      if (k < t.size() && t[k] == '"') {
        const std::size_t valueEnd = stringEnd(k);
        if (valueEnd == kNone) break;
        if (valueEnd > k + 1 && KorSecretIsFieldName(t.substr(at + 1, close - at - 1)))
          spans.emplace_back(k + 1, valueEnd);
        at = t.find('"', valueEnd + 1);
        continue;
      }
    }
    at = t.find('"', close + 1);
  }
  std::sort(spans.begin(), spans.end());
  // A form field inside a JSON value already masked is one span.
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

// The userinfo of a URL written whole: [begin, end) before its "@", and whether there is one.
bool UrlUserinfo(std::string_view url, std::size_t& begin, std::size_t& end) {
  const std::size_t scheme = url.find("://");
  if (scheme == kNone || scheme == 0) return false;
  begin = scheme + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", begin), url.size());
  const std::size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at == kNone || at < begin || at >= authorityEnd) return false;
  end = at;
  return true;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int v = Percent(text, k);
    if (v >= 0) {
      out.push_back(static_cast<char>(v));
      k += 2;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

}  // namespace

void KorTraceAddSecret(std::string_view secret) {
  if (secret.size() < KorTraceMinSecretBytes) return;
  // The head of an over-long value is enough to hide most of every place where it appears.
  if (secret.size() > KorTraceMaxSecretBytes) secret = secret.substr(0, KorTraceMaxSecretBytes);
  Registry& r = Secrets();
  std::lock_guard<std::mutex> lock(r.addMutex);
  std::string value(secret);
  if (r.known.contains(value)) {
    // A secret seen again is in use: it becomes the newest, so the bound forgets the ones not
    // seen for longest, never the current session's. The set of secrets is unchanged.
    const auto it = std::find(r.secrets.begin(), r.secrets.end(), value);
    if (it != r.secrets.end() && std::next(it) != r.secrets.end()) {
      std::string seen = std::move(*it);
      r.secrets.erase(it);
      r.secrets.push_back(std::move(seen));
    }
    return;
  }
  r.bytes += value.size();
  r.known.insert(value);
  r.secrets.push_back(std::move(value));
  // Forget the oldest beyond the bounds, never the one just added.
  while (r.secrets.size() > 1 && (r.secrets.size() > kMaxSecrets || r.bytes > kMaxSecretBytesInAll)) {
    r.known.erase(r.secrets.front());
    r.bytes -= r.secrets.front().size();
    r.secrets.pop_front();
  }
  auto snap = std::make_shared<Snapshot>();
  snap->secrets.assign(r.secrets.begin(), r.secrets.end());
  for (std::size_t j = 0; j < snap->secrets.size(); ++j) {
    const std::string& s = snap->secrets[j];
    snap->byFirst[static_cast<unsigned char>(s[0])].push_back(static_cast<std::uint32_t>(j));
    snap->longest = std::max(snap->longest, s.size());
    snap->blank = snap->blank || s.find(' ') != std::string::npos;
  }
  {
    std::lock_guard<std::mutex> publish(r.publishMutex);
    r.current = std::move(snap);
  }
  r.any.store(true, std::memory_order_release);
}

void KorCoreForgetSecrets() noexcept {
  Registry& r = Secrets();
  std::lock_guard<std::mutex> lock(r.addMutex);
  r.any.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> publish(r.publishMutex);
    r.current.reset();
  }
  r.secrets.clear();
  r.known.clear();
  r.bytes = 0;
}

std::string KorTraceMask(std::string_view text) { return KorSecretMaskText(text); }

std::string KorSecretMaskText(std::string_view text) {
  const std::shared_ptr<const Snapshot> snap = Current();
  return MaskWhole(snap.get(), text);
}

std::string KorSecretMaskFields(std::string_view text) {
  // Secrets first: a raw secret holding "&" would otherwise be cut by its field's end, and
  // the rest of it left where no rule finds it.
  std::string masked = KorSecretMaskText(text);
  const auto spans = FieldSpans(masked);
  if (spans.empty()) return masked;
  std::string out;
  out.reserve(masked.size());
  std::size_t from = 0;
  for (const auto& [begin, end] : spans) {
    out.append(std::string_view(masked).substr(from, begin - from)).append(KorSecretMaskShown);
    from = end;
  }
  out.append(std::string_view(masked).substr(from));
  return out;
}

bool KorSecretIsFieldName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "lt" || lower == "tk" || lower.find("ticket") != std::string::npos ||
         lower.find("password") != std::string::npos;
}

bool KorSecretIsHeaderName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" || lower == "set-cookie" ||
         KorSecretIsFieldName(lower);
}

void KorSecretAddUrlPassword(std::string_view url) {
  std::size_t begin = 0, end = 0;
  if (!UrlUserinfo(url, begin, end)) return;
  const std::string_view userinfo = url.substr(begin, end - begin);
  const std::size_t colon = userinfo.find(':');
  if (colon == kNone || colon + 1 == userinfo.size()) return;
  const std::string_view password = userinfo.substr(colon + 1);
  KorTraceAddSecret(password);
  const std::string decoded = PercentDecoded(password);
  if (decoded != password) KorTraceAddSecret(decoded);
}

std::string KorSecretStripUserinfo(std::string_view url) {
  std::size_t begin = 0, end = 0;
  if (!UrlUserinfo(url, begin, end)) return std::string(url);
  std::string out(url.substr(0, begin));
  out.append(url.substr(end + 1));
  return out;
}

// --- the stream ------------------------------------------------------------------------------

struct KorSecretMaskStream::State {
  Sink sink;
  std::shared_ptr<const Snapshot> snap;
  std::size_t holdBack = kMinHoldBack;
  std::string pending;    // the text not yet handed on, after `context` bytes already handed on
  std::size_t scan = 0;   // the first start not yet examined, in `pending`
  std::size_t clear = 0;  // the first byte neither handed on nor masked
  bool open = false;      // a mask was handed on that may still grow
  std::size_t maskEnd = 0;

  void Start() {
    snap = Current();
    holdBack = std::max(kMinHoldBack, snap ? snap->longest * kMaxFormBytes : 0);
  }

  // Examines `t` from `scan`; hands on what is settled; keeps the rest in `pending`.
  void Pass(std::string_view t, bool last) {
    const std::size_t size = t.size();
    const std::size_t limit = last ? size : (size >= holdBack ? size - holdBack + 1 : 0);
    auto emit = [this](std::string_view piece) { sink(piece); };
    struct Lane {
      State& s;
      std::string_view t;
      decltype(emit)& out;
      void Run(std::size_t b, std::size_t e) {
        if (s.open && b <= s.maskEnd) {
          s.maskEnd = std::max(s.maskEnd, e);
          return;
        }
        if (s.open) s.clear = std::max(s.clear, s.maskEnd);
        if (b > s.clear) out(t.substr(s.clear, b - s.clear));
        out(KorSecretMaskShown);
        s.open = true;
        s.maskEnd = e;
      }
    } lane{*this, t, emit};
    std::size_t examined = scan;
    if (limit > scan) {
      examined = FindRuns(snap.get(), t, scan, limit, last, [&lane](std::size_t b, std::size_t e) { lane.Run(b, e); });
    }
    if (last) examined = size;
    if (open && maskEnd < examined + (last ? 1 : 0)) {
      open = false;
      clear = std::max(clear, maskEnd);
    }
    if (!open && examined > clear) {
      emit(t.substr(clear, examined - clear));
      clear = examined;
    }
    scan = std::max(scan, examined);
    // Keep from the first start not examined, with a few bytes before it (a URL's scheme).
    const std::size_t keep = scan >= 4 ? scan - 4 : 0;
    if (last) {
      pending.clear();
      scan = clear = maskEnd = 0;
      open = false;
      return;
    }
    if (t.data() == pending.data()) {
      pending.erase(0, keep);
    } else {
      pending.assign(t.substr(keep));
    }
    scan -= keep;
    clear -= std::min(clear, keep);
    maskEnd -= std::min(maskEnd, keep);
  }
};

KorSecretMaskStream::KorSecretMaskStream(Sink sink) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
  state_->Start();
}

KorSecretMaskStream::~KorSecretMaskStream() = default;

void KorSecretMaskStream::Write(std::string_view piece) {
  State& s = *state_;
  if (piece.empty()) return;
  if (s.pending.empty()) {
    // Most pieces are examined straight in the caller's text, without a copy.
    s.Pass(piece, false);
  } else {
    s.pending.append(piece);
    s.Pass(s.pending, false);
  }
}

void KorSecretMaskStream::Finish() {
  State& s = *state_;
  const std::string held = std::move(s.pending);
  s.pending.clear();
  s.Pass(held, true);
}
