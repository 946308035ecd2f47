// QelSysJSON: a strict, iterative JSON tokenizer.
//
// It accepts exactly the texts that Boost.JSON's parser accepts with the object model's
// options (KorOmxJsonParseOptions): RFC 8259 grammar, any value at the top level, UTF-8 checked
// (no overlong forms, no encoded surrogates, nothing past U+10FFFF), \u escapes paired
// correctly, at most KorOmxJsonMaxDepth open containers, and Boost's limit on decimal exponents.
// The tests hold it to that, input by input.
//
// Tokens are kept in document order. An object's members are a name token (a string, key -1)
// followed by its value (key = the name's index); the name tokens and the member values link to
// the next member's name through `next`, array elements to the next element. With duplicate
// member names, FindMember finds the first.
//
// KorJsonScanObjectMembers runs the same checks over a text that must be one object and hands
// out its members (name and value spans) without a token per nested value kept: one pass for
// readers that only walk a large object's members.
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KorOmxJsonImpl.h"
#include "KorOmxJsonObject.h"
#include "KorUtf8.h"
#include "QelSysJSON.h"
#include "QelSysJSONToken.h"
#include "QelSysJSONTokenIterator.h"
#include "QelSysJSONTokenizer.h"

namespace {

using Record = QelSysJSONTokenizer::Record;

constexpr bool IsDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Boost.JSON keeps a decimal exponent in an int together with a "bias" (digits of the mantissa
// it dropped or moved behind the point) and refuses the number when the two do not add up
// within int. The bias depends on how many digits it keeps, which differs between its fast
// path (taken when at least 33 bytes follow the sign) and its byte-by-byte path; both are
// reproduced here so that the verdict is the same. `number` is a grammatical number.
bool BoostExponentFits(const unsigned char* number, const unsigned char* textEnd, bool negativeExponent,
                       long long exponent) noexcept {
  const unsigned char* c = number;
  const bool negative = *c == '-';
  if (negative) ++c;
  long long bias = 0;
  unsigned long long mant = 0;
  auto overflows = [&](unsigned char d) {
    return negative ? (mant > 922337203685477580ULL || (mant == 922337203685477580ULL && d > '8'))
                    : (mant > 1844674407370955161ULL || (mant == 1844674407370955161ULL && d > '5'));
  };

  if (textEnd - c >= 33) {
    int n1 = 0;
    if (*c != '0') {
      while (n1 < 16 && IsDigit(c[n1])) mant = mant * 10 + (c[n1++] - '0');
      c += n1;
      if (n1 == 16) goto integer_digits;
    } else {
      ++c;
    }
    if (*c != '.') goto check;
    ++c;
    {
      int n2 = 0;
      while (n2 < 16 && IsDigit(c[n2])) ++n2;
      if (n1 + n2 >= 19) goto fraction_digits;
      for (int i = 0; i < n2; ++i) mant = mant * 10 + (c[i] - '0');
      bias -= n2;
      c += n2;
      if (IsDigit(*c)) goto fraction_digits;
    }
    goto check;
  }

  if (*c == '0') {
    ++c;
    goto point;
  }
  mant = *c++ - '0';

integer_digits:
  while (IsDigit(*c)) {
    const unsigned char d = *c++;
    if (overflows(d)) {
      ++bias;
      while (IsDigit(*c)) ++c, ++bias;  // the rest of the integer part, then the fraction is ignored
      goto check;
    }
    mant = mant * 10 + (d - '0');
  }

point:
  if (*c != '.') goto check;
  ++c;

fraction_digits:
  while (IsDigit(*c)) {
    const unsigned char d = *c++;
    if (mant > 9007199254740991ULL) break;  // 2^53 - 1: further digits are ignored
    --bias;
    mant = mant * 10 + (d - '0');
  }

check:
  if (negativeExponent) return !(bias < static_cast<long long>(INT_MIN) + exponent);
  return !(bias > static_cast<long long>(INT_MAX) - exponent);
}

class Parser {
 public:
  Parser(std::string_view text, std::vector<Record>& records)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), records_(records) {}

  bool Run();
  // The text must be one object: its members, in document order, into `members`; the records
  // of nested values are made (they hold the checks' state) and dropped after each value.
  bool RunMembers(KorJsonMemberList& list);

 private:
  struct Frame {
    std::int32_t index;     // the container's token
    std::int32_t lastName;  // objects: the last member name so far
    std::int32_t lastItem;  // the last element, or the last member value
    bool object;
  };

  bool AtEnd() const noexcept { return pos_ >= n_; }
  bool At(unsigned char c) const noexcept { return pos_ < n_ && p_[pos_] == c; }
  void SkipWhitespace() noexcept {
    while (pos_ < n_) {
      const unsigned char c = p_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool Add(std::int32_t type, std::size_t start, std::size_t length, std::int32_t& index);
  bool AddName(std::size_t start, std::size_t length);
  bool Open(std::int32_t type);
  void Close() noexcept;
  bool StartsWith(const char* word, std::size_t length) const noexcept {
    return n_ - pos_ >= length && std::memcmp(p_ + pos_, word, length) == 0;
  }
  bool SkipComma() noexcept {
    if (!At(',')) return false;
    ++pos_;
    SkipWhitespace();
    return true;
  }
  bool Member();  // name, ':' and the whitespace before the value
  bool Value();   // one whole value from here; the stack is as it was when it returns true

  // The steps of Value. StartValue scans a scalar whole, or opens a container and, when it is
  // not empty, stands on its first item (an object's first member past its ':').
  enum class Start { Failed, Opened, Complete };
  Start StartValue();
  Start OpenContainer(std::int32_t type, unsigned char closing);
  // After a complete value: closes the containers that end here, down to `base` (Done), or
  // steps over the ',' to the next item and an object's next member name (NextItem).
  enum class After { Failed, NextItem, Done };
  After CloseCompleted(std::size_t base);

  // The steps of RunMembers: a member's name and ':', then its value, into `m`; nested
  // values leave nothing behind but their type.
  bool ScanMemberName(KorJsonMemberList& list, KorOmxJsonMember& m);
  bool ScanMemberValue(KorJsonMemberList& list, KorOmxJsonMember& m);
  bool SkipWord(const char* word, std::size_t length) noexcept;  // true, false or null, without a token
  bool ScanString(std::size_t& start, std::size_t& length);      // sets escaped_
  bool ScanEscape();
  bool ScanUtf8() noexcept;
  bool ScanNumber();
  bool CheckNumber();  // ScanNumber without the token
  bool ScanLiteral(const char* word, std::size_t length, std::int32_t type);

  const unsigned char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::vector<Record>& records_;
  std::vector<Frame> stack_;
  std::size_t outerDepth_ = 0;  // containers open around the values parsed (RunMembers: the object)
  bool escaped_ = false;        // the last string scanned held an escape
};

// inline: GCC then builds Add into each step of Value that makes a token; called instead, it
// costs a parse of nested containers about 5 % more instructions.
inline bool Parser::Add(std::int32_t type, std::size_t start, std::size_t length, std::int32_t& index) {
  if (records_.size() >= static_cast<std::size_t>(INT32_MAX)) return false;
  index = static_cast<std::int32_t>(records_.size());
  Record r{type, start, length, -1, -1, 0, -1};
  if (!stack_.empty()) {
    Frame& f = stack_.back();
    r.parent = f.index;
    if (f.object) {
      r.key = f.lastName;
    } else {
      if (f.lastItem >= 0) records_[static_cast<std::size_t>(f.lastItem)].next = index;
      ++records_[static_cast<std::size_t>(f.index)].size;
    }
    f.lastItem = index;
  }
  records_.push_back(r);
  return true;
}

bool Parser::AddName(std::size_t start, std::size_t length) {
  if (records_.size() >= static_cast<std::size_t>(INT32_MAX)) return false;
  const auto index = static_cast<std::int32_t>(records_.size());
  Frame& f = stack_.back();
  if (f.lastName >= 0) {
    records_[static_cast<std::size_t>(f.lastName)].next = index;
    records_[static_cast<std::size_t>(f.lastItem)].next = index;
  }
  f.lastName = index;
  ++records_[static_cast<std::size_t>(f.index)].size;
  records_.push_back(Record{QelSysJSON_String, start, length, f.index, -1, 0, -1});
  return true;
}

bool Parser::Open(std::int32_t type) {
  if (stack_.size() + outerDepth_ >= static_cast<std::size_t>(KorOmxJsonMaxDepth)) return false;
  std::int32_t index;
  if (!Add(type, pos_, 0, index)) return false;
  stack_.push_back(Frame{index, -1, -1, type == QelSysJSON_Object});
  ++pos_;
  return true;
}

void Parser::Close() noexcept {
  Record& r = records_[static_cast<std::size_t>(stack_.back().index)];
  r.length = pos_ + 1 - r.start;
  stack_.pop_back();
  ++pos_;
}

bool Parser::Member() {
  if (!At('"')) return false;
  std::size_t start, length;
  if (!ScanString(start, length) || !AddName(start, length)) return false;
  SkipWhitespace();
  if (!At(':')) return false;
  ++pos_;
  SkipWhitespace();
  return true;
}

bool Parser::ScanEscape() {
  // p_[pos_] is the backslash.
  if (pos_ + 1 >= n_) return false;
  const unsigned char e = p_[pos_ + 1];
  switch (e) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      pos_ += 2;
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  auto hex4 = [&](std::size_t at) -> long {
    if (at + 4 > n_) return -1;
    long v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int h = HexValue(p_[at + i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  const long unit = hex4(pos_ + 2);
  if (unit < 0) return false;
  pos_ += 6;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a trailing half on its own
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (pos_ + 1 >= n_ || p_[pos_] != '\\' || p_[pos_ + 1] != 'u') return false;
    const long low = hex4(pos_ + 2);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    pos_ += 6;
  }
  return true;
}

bool Parser::ScanUtf8() noexcept {
  // p_[pos_] is a byte >= 0x80: one well-formed sequence or failure.
  const std::size_t length = korutf8::WellFormedLength(reinterpret_cast<const unsigned char*>(p_) + pos_, n_ - pos_);
  if (length == 0) return false;
  pos_ += length;
  return true;
}

// The bytes of the word `w` (in memory order, low byte first) that the string scanner must look
// at: quotes, backslashes, control characters and bytes with the top bit set, each marked by
// its own top bit. Only the lowest mark is sure to be exact (a borrow may mark a byte above a
// marked one), and that is the only one used.
static_assert(std::endian::native == std::endian::little, "NeedsALook reads the first byte as the lowest");

#if defined(__SSE2__)
// The same for 16 bytes, one bit a byte: a signed compare below 0x20 takes in the control
// characters and every byte with the top bit set.
inline unsigned NeedsALook16(const unsigned char* at) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), below)));
}
#endif

inline std::uint64_t NeedsALook(std::uint64_t w) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
  const std::uint64_t zeroQuote = (quote - ones) & ~quote, zeroBackslash = (backslash - ones) & ~backslash;
  const std::uint64_t control = w - ones * 0x20;  // a byte below 0x20 borrows: its top bit is set
  return (zeroQuote | zeroBackslash | control | w) & tops;
}

bool Parser::ScanString(std::size_t& start, std::size_t& length) {
  // p_[pos_] is the opening quote. The position is kept in a local (the members could alias
  // what is written) and handed back around the calls that move it.
  const unsigned char* const p = p_;
  const std::size_t n = n_;
  std::size_t pos = pos_ + 1;
  start = pos;
  escaped_ = false;
  for (;;) {
    // Plain bytes sixteen or eight at a time, then straight to the first byte that is not
    // plain: most of a large text is ASCII inside strings.
    bool marked = false;
#if defined(__SSE2__)
    while (n - pos >= 16) {
      if (const unsigned marks = NeedsALook16(p + pos)) {
        pos += static_cast<std::size_t>(std::countr_zero(marks));
        marked = true;
        break;
      }
      pos += 16;
    }
#endif
    while (!marked && n - pos >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + pos, 8);
      if (const std::uint64_t marks = NeedsALook(w)) {
        pos += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
        break;
      }
      pos += 8;
    }
    if (pos >= n) break;
    const unsigned char c = p[pos];
    if (c == '"') {
      length = pos - start;
      pos_ = pos + 1;
      return true;
    }
    if (c == '\\') {
      escaped_ = true;
      pos_ = pos;
      if (!ScanEscape()) return false;
      pos = pos_;
    } else if (c < 0x20) {
      break;  // control characters, the zero byte among them, must be escaped
    } else if (c < 0x80) {
      ++pos;
    } else {
      pos_ = pos;
      if (!ScanUtf8()) return false;
      pos = pos_;
    }
  }
  pos_ = pos;
  return false;
}

bool Parser::ScanNumber() {
  const std::size_t start = pos_;
  if (!CheckNumber()) return false;
  std::int32_t index;
  return Add(QelSysJSON_Number, start, pos_ - start, index);
}

bool Parser::CheckNumber() {
  const std::size_t start = pos_;
  if (At('-')) ++pos_;
  if (AtEnd()) return false;
  if (p_[pos_] == '0') {
    ++pos_;
  } else if (p_[pos_] >= '1' && p_[pos_] <= '9') {
    while (pos_ < n_ && IsDigit(p_[pos_])) ++pos_;
  } else {
    return false;
  }
  if (At('.')) {
    ++pos_;
    if (AtEnd() || !IsDigit(p_[pos_])) return false;
    while (pos_ < n_ && IsDigit(p_[pos_])) ++pos_;
  }
  if (At('e') || At('E')) {
    ++pos_;
    bool negativeExponent = false;
    if (At('+')) {
      ++pos_;
    } else if (At('-')) {
      negativeExponent = true;
      ++pos_;
    }
    if (AtEnd() || !IsDigit(p_[pos_])) return false;
    long long exponent = 0;
    while (pos_ < n_ && IsDigit(p_[pos_])) {
      exponent = exponent * 10 + (p_[pos_++] - '0');
      if (exponent > INT_MAX) return false;  // Boost.JSON: exponent overflow
    }
    const auto digits = static_cast<long long>(pos_ - start);
    if (exponent > static_cast<long long>(INT_MAX) - digits - 64 &&
        !BoostExponentFits(p_ + start, p_ + n_, negativeExponent, exponent))
      return false;
  }
  return true;
}

bool Parser::ScanLiteral(const char* word, std::size_t length, std::int32_t type) {
  if (!StartsWith(word, length)) return false;
  std::int32_t index;
  if (!Add(type, pos_, length, index)) return false;
  pos_ += length;
  return true;
}

bool Parser::SkipWord(const char* word, std::size_t length) noexcept {
  if (!StartsWith(word, length)) return false;
  pos_ += length;
  return true;
}

bool Parser::Run() {
  SkipWhitespace();
  if (!Value()) return false;
  SkipWhitespace();
  return AtEnd();
}

// Value runs one loop, not a recursion, so that the depth bound is the only limit on nesting:
// each round starts a value (a scalar whole, or a container opened with its first item to
// follow), then closes what ends after a complete one.
bool Parser::Value() {
  const std::size_t base = stack_.size();
  for (;;) {
    switch (StartValue()) {
      case Start::Failed:
        return false;
      case Start::Opened:
        continue;
      case Start::Complete:
        break;
    }
    switch (CloseCompleted(base)) {
      case After::Failed:
        return false;
      case After::NextItem:
        break;
      case After::Done:
        return true;
    }
  }
}

Parser::Start Parser::StartValue() {
  if (AtEnd()) return Start::Failed;
  switch (p_[pos_]) {
    case '{':
      return OpenContainer(QelSysJSON_Object, '}');
    case '[':
      return OpenContainer(QelSysJSON_Array, ']');
    case '"': {
      std::size_t start, length;
      std::int32_t index;
      return ScanString(start, length) && Add(QelSysJSON_String, start, length, index) ? Start::Complete
                                                                                       : Start::Failed;
    }
    case 't':
      return ScanLiteral("true", 4, QelSysJSON_Boolean) ? Start::Complete : Start::Failed;
    case 'f':
      return ScanLiteral("false", 5, QelSysJSON_Boolean) ? Start::Complete : Start::Failed;
    case 'n':
      return ScanLiteral("null", 4, QelSysJSON_Null) ? Start::Complete : Start::Failed;
    default:
      return ScanNumber() ? Start::Complete : Start::Failed;
  }
}

Parser::Start Parser::OpenContainer(std::int32_t type, unsigned char closing) {
  if (!Open(type)) return Start::Failed;
  SkipWhitespace();
  if (At(closing)) {
    Close();
    return Start::Complete;
  }
  if (type == QelSysJSON_Object && !Member()) return Start::Failed;
  return Start::Opened;
}

Parser::After Parser::CloseCompleted(std::size_t base) {
  for (;;) {
    if (stack_.size() == base) return After::Done;
    SkipWhitespace();
    if (AtEnd()) return After::Failed;
    const Frame& top = stack_.back();
    const unsigned char c = p_[pos_];
    if (c == ',') {
      ++pos_;
      SkipWhitespace();
      return top.object && !Member() ? After::Failed : After::NextItem;
    }
    if (c != static_cast<unsigned char>(top.object ? '}' : ']')) return After::Failed;
    Close();
  }
}

bool Parser::RunMembers(KorJsonMemberList& list) {
  SkipWhitespace();
  if (!At('{')) return false;  // not an object (or not JSON): no need to look further
  ++pos_;
  outerDepth_ = 1;
  SkipWhitespace();
  if (!At('}')) {
    do {
      KorOmxJsonMember m{};
      if (!ScanMemberName(list, m) || !ScanMemberValue(list, m)) return false;
      list.members.push_back(m);
      SkipWhitespace();
    } while (SkipComma());
    if (!At('}')) return false;
  }
  ++pos_;
  SkipWhitespace();
  return AtEnd();
}

bool Parser::ScanMemberName(KorJsonMemberList& list, KorOmxJsonMember& m) {
  if (!At('"')) return false;
  std::size_t start, length;
  if (!ScanString(start, length)) return false;
  m.name = std::string_view(reinterpret_cast<const char*>(p_) + start, length);
  if (escaped_) list.escapedNames.push_back(list.members.size());
  SkipWhitespace();
  if (!At(':')) return false;
  ++pos_;
  SkipWhitespace();
  return true;
}

bool Parser::ScanMemberValue(KorJsonMemberList& list, KorOmxJsonMember& m) {
  if (AtEnd()) return false;
  switch (p_[pos_]) {
    case '"': {
      std::size_t start, length;
      if (!ScanString(start, length)) return false;
      m.type = KorOmxJsonType_String;
      m.text = std::string_view(reinterpret_cast<const char*>(p_) + start, length);
      if (escaped_) list.escapedTexts.push_back(list.members.size());
      return true;
    }
    case '{':
    case '[':
      m.type = p_[pos_] == '{' ? KorOmxJsonType_Object : KorOmxJsonType_Array;
      records_.clear();
      return Value();
    case 't':
      m.type = KorOmxJsonType_Boolean;
      return SkipWord("true", 4);
    case 'f':
      m.type = KorOmxJsonType_Boolean;
      return SkipWord("false", 5);
    case 'n':
      m.type = KorOmxJsonType_Null;
      return SkipWord("null", 4);
    default:
      m.type = KorOmxJsonType_Number;
      return CheckNumber();
  }
}

// Escapes undone, as UTF-8. `raw` has been checked by the parser.
std::string Unescape(const char* raw, std::size_t length) {
  std::string out;
  out.reserve(length);
  auto hex4 = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i)
      v = v * 16 + static_cast<unsigned>(HexValue(static_cast<unsigned char>(raw[at + i])));
    return v;
  };
  for (std::size_t i = 0; i < length; ++i) {
    const char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned cp = hex4(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const unsigned low = hex4(i + 3);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  return out;
}

const Record* RecordOf(const QelSysJSONTokenizer* owner, std::int32_t index) noexcept {
  if (!owner || index < 0 || static_cast<std::size_t>(index) >= owner->Records().size()) return nullptr;
  return &owner->Records()[static_cast<std::size_t>(index)];
}

}  // namespace

KorHRESULT KorJsonScanObjectMembers(std::string_view text, KorJsonMemberList& list) {
  auto clear = [&list] {
    list.members.clear();
    list.escapedNames.clear();
    list.escapedTexts.clear();
  };
  clear();
  try {
    const std::string_view bytes = text.data() ? text : std::string_view("");
    std::vector<Record> scratch;  // the tokens of one nested value at a time
    Parser parser(bytes, scratch);
    if (parser.RunMembers(list)) return KOR_S_OK;
    clear();
    return KOR_E_INVALIDDATA;
  } catch (const std::bad_alloc&) {
    clear();
    return KOR_E_OUTOFMEMORY;
  }
}

std::string KorJsonUnescape(const char* raw, std::size_t length) { return Unescape(raw, length); }

// ---------------------------------------------------------------------------------------------
// QelSysJSON

KorHRESULT QelSysJSON::Parse(QelSysJSONTokenizer& tokenizer, const char* textz) {
  if (!textz) {
    tokenizer.text_.clear();
    tokenizer.records_.clear();
    return KOR_E_INVALIDARG;
  }
  return Parse(tokenizer, textz, std::strlen(textz));
}

KorHRESULT QelSysJSON::Parse(QelSysJSONTokenizer& tokenizer, const char* text, std::size_t length) {
  tokenizer.records_.clear();
  if (!text && length != 0) {
    tokenizer.text_.clear();
    return KOR_E_INVALIDARG;
  }
  try {
    std::string copy(text ? text : "", length);  // `text` may point into the tokenizer's own text
    tokenizer.text_.swap(copy);
    if (Parser(tokenizer.text_, tokenizer.records_).Run()) return KOR_S_OK;
    tokenizer.text_.clear();
    tokenizer.records_.clear();
    return KOR_E_INVALIDDATA;
  } catch (const std::bad_alloc&) {
    tokenizer.text_.clear();
    tokenizer.records_.clear();
    return KOR_E_OUTOFMEMORY;
  }
}

KorHRESULT QelSysJSON::Parse(QelSysJSONTokenizer& tokenizer, const KorUnicodeString& text) {
  return Parse(tokenizer, text.Utf8().data(), text.Utf8().size());
}

// ---------------------------------------------------------------------------------------------
// QelSysJSONTokenizer

QelSysJSONToken QelSysJSONTokenizer::FindMember(const char* name, const QelSysJSONToken* parent) const {
  if (!parent) return Root().FindMember(name);
  if (parent->Owner() != this) return QelSysJSONToken(this, -1);
  return parent->FindMember(name);
}

QelSysJSONToken QelSysJSONTokenizer::Root() const noexcept { return QelSysJSONToken(this, records_.empty() ? -1 : 0); }

// ---------------------------------------------------------------------------------------------
// QelSysJSONToken

std::int32_t QelSysJSONToken::GetType() const noexcept {
  const Record* r = RecordOf(owner_, index_);
  return r ? r->type : QelSysJSON_None;
}

const char* QelSysJSONToken::GetRaw() const noexcept {
  const Record* r = RecordOf(owner_, index_);
  return r ? owner_->Text().data() + r->start : "";
}

std::size_t QelSysJSONToken::GetRawLength() const noexcept {
  const Record* r = RecordOf(owner_, index_);
  return r ? r->length : 0;
}

std::int32_t QelSysJSONToken::GetSize() const noexcept {
  const Record* r = RecordOf(owner_, index_);
  return r ? r->size : 0;
}

QelSysJSONToken QelSysJSONToken::FindMember(const char* name) const {
  const Record* r = RecordOf(owner_, index_);
  if (!r || r->type != QelSysJSON_Object || r->size == 0 || !name) return QelSysJSONToken(owner_, -1);
  const std::size_t nameLength = std::strlen(name);
  const std::string& text = owner_->Text();
  const std::vector<Record>& records = owner_->Records();
  for (std::int32_t i = index_ + 1; i >= 0; i = records[static_cast<std::size_t>(i)].next) {
    const Record& key = records[static_cast<std::size_t>(i)];
    const char* raw = text.data() + key.start;
    bool same;
    if (std::memchr(raw, '\\', key.length) == nullptr) {
      same = key.length == nameLength && std::memcmp(raw, name, nameLength) == 0;
    } else {
      same = Unescape(raw, key.length) == std::string_view(name, nameLength);
    }
    if (same) return QelSysJSONToken(owner_, i + 1);
  }
  return QelSysJSONToken(owner_, -1);
}

KorUnicodeString QelSysJSONToken::ToString(bool unescape) const {
  const Record* r = RecordOf(owner_, index_);
  if (!r || r->type != QelSysJSON_String) return KorUnicodeString();
  const char* raw = owner_->Text().data() + r->start;
  if (!unescape) return KorUnicodeString(raw, r->length);
  const std::string text = Unescape(raw, r->length);
  return KorUnicodeString(text.data(), text.size());
}

QelSysJSONTokenIterator QelSysJSONToken::Begin() const noexcept {
  const Record* r = RecordOf(owner_, index_);
  if (!r || r->type != QelSysJSON_Array || r->size == 0) return End();
  return QelSysJSONTokenIterator(owner_, index_ + 1);
}

QelSysJSONTokenIterator QelSysJSONToken::End() const noexcept { return QelSysJSONTokenIterator(owner_, -1); }

// ---------------------------------------------------------------------------------------------
// QelSysJSONTokenIterator

QelSysJSONTokenIterator& QelSysJSONTokenIterator::operator++() noexcept {
  const Record* r = RecordOf(owner_, index_);
  index_ = r ? r->next : -1;
  return *this;
}
