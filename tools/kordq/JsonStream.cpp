#include "JsonStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "KorOmxJsonObject.h"
#include "KorUnicodeString.h"

namespace kordq_cli {
namespace {

// KorOmxJsonFormat, false when `text` is not JSON; out of memory is thrown, not read as "not
// JSON": the caller would then write the answer unformatted and succeed.
bool FormatText(std::string_view text, KorUnicodeString& formatted, const KorOmxJsonFormatOptions& options) {
  const KorHRESULT code = KorOmxJsonFormat(KorUnicodeString(text), formatted, options);
  if (code == KOR_E_OUTOFMEMORY) throw std::bad_alloc();
  return code >= 0;
}

constexpr std::size_t kNone = std::string_view::npos;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Undoes the escapes KorOmxJsonFormat writes in a string (", \, \b \f \n \r \t and \u00XX):
// the name a formatted member name stands for.
std::string Unquote(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      out.push_back(quoted[i]);
      continue;
    }
    const char e = quoted[++i];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Only \u00XX is ever written.
        const std::string hex(quoted.substr(i + 3, 2));
        out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
        i += 4;
        break;
      }
      default:
        out.push_back(e);
        break;
    }
  }
  return out;
}

// The platform's credential rule on a name that may hold zero bytes, which its strings cannot:
// "ticket" and "password" may sit in any part between them, "lt" and "tk" must be the whole name.
bool IsCredential(const std::string& name) {
  if (name.find('\0') == kNone) return KorOmxJsonIsCredentialName(KorUnicodeString(std::string_view(name)));
  std::size_t from = 0;
  for (;;) {
    const std::size_t zero = name.find('\0', from);
    std::string part = name.substr(from, zero == kNone ? kNone : zero - from);
    for (char& c : part)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (part != "lt" && part != "tk" && KorOmxJsonIsCredentialName(KorUnicodeString(std::string_view(part))))
      return true;
    if (zero == kNone) return false;
    from = zero + 1;
  }
}

class Streamer {
 public:
  Streamer(std::string_view text, const KorOmxJsonFormatOptions& options, const JsonSink* sink, std::size_t chunk)
      : text_(text), options_(options), sink_(sink), chunk_(std::max<std::size_t>(chunk, 1)) {}

  // Writes (or, without a sink, only checks) the whole text.
  bool Run() {
    std::size_t pos = SkipBlanks(0);
    if (pos >= text_.size()) return false;
    std::size_t end = 0;
    if (!Value(pos, 0, end)) return false;
    return SkipBlanks(end) == text_.size();
  }

  bool RepeatedNames() const { return repeatedNames_; }

 private:
  enum class Extent { Fits, TooBig, Bad };

  std::size_t SkipBlanks(std::size_t pos) const {
    while (pos < text_.size() && Blank(text_[pos])) ++pos;
    return pos;
  }

  // The position after the string that opens at `pos`, looking no further than `limit`; kNone
  // when it does not close before (or at all).
  std::size_t StringEnd(std::size_t pos, std::size_t limit) const {
    const std::size_t stop = std::min(limit, text_.size());
    for (std::size_t i = pos + 1; i < stop; ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return kNone;
  }

  // The end of a number or literal: the next blank or punctuation. What it holds is checked when
  // it is formatted.
  std::size_t ScalarEnd(std::size_t pos, std::size_t limit) const {
    const std::size_t stop = std::min(limit, text_.size());
    std::size_t i = pos;
    while (i < stop && !Blank(text_[i]) && std::strchr(",:]}[{\"", text_[i]) == nullptr) ++i;
    if (i == stop && stop < text_.size()) return kNone;
    return i;
  }

  // Where the value at `pos` ends, if within `chunk_` bytes, and how deep it nests (0 for a
  // string, a number or a literal).
  Extent Measure(std::size_t pos, std::size_t& end, int& depth) const {
    const std::size_t limit = pos + chunk_ + 1;
    depth = 0;
    const char c = text_[pos];
    if (c == '"') {
      end = StringEnd(pos, limit);
      if (end != kNone) return Extent::Fits;
      return limit < text_.size() ? Extent::TooBig : Extent::Bad;
    }
    if (c != '{' && c != '[') {
      end = ScalarEnd(pos, limit);
      return end == kNone ? Extent::TooBig : end == pos ? Extent::Bad : Extent::Fits;
    }
    int open = 0;
    const std::size_t stop = std::min(limit, text_.size());
    for (std::size_t i = pos; i < stop; ++i) {
      const char ch = text_[i];
      if (ch == '"') {
        const std::size_t after = StringEnd(i, limit);
        if (after == kNone) break;
        i = after - 1;
      } else if (ch == '{' || ch == '[') {
        depth = std::max(depth, ++open);
      } else if (ch == '}' || ch == ']') {
        if (--open == 0) {
          end = i + 1;
          return Extent::Fits;
        }
      }
    }
    return limit < text_.size() ? Extent::TooBig : Extent::Bad;
  }

  void Emit(std::string_view piece) const {
    if (sink_ && !piece.empty()) (*sink_)(piece);
  }

  void Break(int level) const {
    if (options_.indent <= 0 || !sink_) return;
    Emit("\n");
    const std::string blanks(static_cast<std::size_t>(level) * static_cast<std::size_t>(options_.indent), ' ');
    Emit(blanks);
  }

  bool Format(std::string_view piece, std::string& out) const {
    KorUnicodeString formatted;
    if (!FormatText(piece, formatted, options_)) return false;
    out = formatted.Utf8();
    return true;
  }

  // A value too large to format whole, or any value at the top; `level` is the nesting of the
  // container that holds it (0 at the top).
  bool Value(std::size_t pos, int level, std::size_t& end) {
    int depth = 0;
    const Extent extent = Measure(pos, end, depth);
    if (extent == Extent::Bad) return false;
    const char c = text_[pos];
    if (extent == Extent::Fits) {
      if (level + depth > KorOmxJsonMaxDepth) return false;
      std::string formatted;
      if (!Format(text_.substr(pos, end - pos), formatted)) return false;
      if (level == 0) {
        Emit(formatted);
      } else {
        EmitIndented(formatted, level);
      }
      return true;
    }
    if (c == '{' || c == '[') return Container(pos, level + 1, end);
    // A string or a number longer than a chunk: formatted alone, whatever its size.
    end = c == '"' ? StringEnd(pos, kNone) : ScalarEnd(pos, kNone);
    if (end == kNone) return false;
    std::string formatted;
    if (!Format(text_.substr(pos, end - pos), formatted)) return false;
    Emit(formatted);
    return true;
  }

  // `formatted` with every line break moved in by `level` levels.
  void EmitIndented(std::string_view formatted, int level) const {
    if (options_.indent <= 0) {
      Emit(formatted);
      return;
    }
    if (!sink_) return;
    const std::string pad(static_cast<std::size_t>(level) * static_cast<std::size_t>(options_.indent), ' ');
    // One piece for the sink: a run holds thousands of lines.
    std::string out;
    out.reserve(formatted.size() + formatted.size() / 4);
    std::size_t at = 0;
    for (std::size_t nl = formatted.find('\n'); nl != kNone; nl = formatted.find('\n', at)) {
      out.append(formatted.substr(at, nl + 1 - at));
      out.append(pad);
      at = nl + 1;
    }
    out.append(formatted.substr(at));
    Emit(out);
  }

  // The members [from, to) of a container at `level`, formatted as one run.
  bool Run(char open, std::size_t from, std::size_t to, int level, bool& wrote) {
    std::string piece;
    piece.reserve(to - from + 2);
    piece.push_back(open);
    piece.append(text_.substr(from, to - from));
    piece.push_back(open == '{' ? '}' : ']');
    std::string formatted;
    if (!Format(piece, formatted)) return false;
    if (!sink_) return true;
    // "[" + run + "\n]" (or "[" + run + "]" on one line): the run alone, one level in per level
    // of the container above this one.
    const std::size_t tail = options_.indent > 0 ? 2 : 1;
    if (wrote) Emit(",");
    wrote = true;
    EmitIndented(std::string_view(formatted).substr(1, formatted.size() - 1 - tail), level - 1);
    return true;
  }

  bool Container(std::size_t pos, int level, std::size_t& end) {
    if (level > KorOmxJsonMaxDepth) return false;
    const char open = text_[pos];
    const bool object = open == '{';
    const char close = object ? '}' : ']';
    Emit(std::string_view(&text_[pos], 1));
    std::unordered_set<std::string> names;
    bool wrote = false;
    std::size_t runFrom = kNone, runTo = 0;
    int runDepth = 0;
    const auto flush = [&]() {
      if (runFrom == kNone) return true;
      const bool ok = level + runDepth <= KorOmxJsonMaxDepth && Run(open, runFrom, runTo, level, wrote);
      runFrom = kNone;
      runDepth = 0;
      return ok;
    };

    pos = SkipBlanks(pos + 1);
    if (pos < text_.size() && text_[pos] == close) {
      Emit(std::string_view(&close, 1));
      end = pos + 1;
      return true;
    }
    for (;;) {
      if (pos >= text_.size()) return false;
      const std::size_t memberFrom = pos;
      std::size_t nameFrom = kNone, nameTo = 0;
      if (object) {
        if (text_[pos] != '"') return false;
        nameFrom = pos;
        nameTo = StringEnd(pos, kNone);
        if (nameTo == kNone) return false;
        if (!NoteName(text_.substr(nameFrom, nameTo - nameFrom), names)) return false;
        pos = SkipBlanks(nameTo);
        if (pos >= text_.size() || text_[pos] != ':') return false;
        pos = SkipBlanks(pos + 1);
        if (pos >= text_.size()) return false;
      }
      const std::size_t valueFrom = pos;
      std::size_t valueTo = 0;
      int depth = 0;
      const Extent extent = Measure(valueFrom, valueTo, depth);
      if (extent == Extent::Bad) return false;
      if (extent == Extent::Fits && valueTo - memberFrom <= chunk_) {
        if (runFrom != kNone && valueTo - runFrom > chunk_ && !flush()) return false;
        if (runFrom == kNone) runFrom = memberFrom;
        runTo = valueTo;
        runDepth = std::max(runDepth, depth);
      } else {
        if (!flush()) return false;
        if (wrote) Emit(",");
        wrote = true;
        Break(level);
        bool masked = false;
        if (object) {
          std::string name;
          if (!Format(text_.substr(nameFrom, nameTo - nameFrom), name)) return false;
          Emit(name);
          Emit(options_.indent > 0 ? ": " : ":");
          if (options_.maskCredentials && text_[valueFrom] == '"' && IsCredential(Unquote(name))) {
            // Checked as any string is, then hidden unless empty.
            valueTo = StringEnd(valueFrom, kNone);
            std::string value;
            if (valueTo == kNone || !Format(text_.substr(valueFrom, valueTo - valueFrom), value)) return false;
            Emit(value == "\"\"" ? value : std::string("\"") + KorOmxJsonCredentialMask + "\"");
            masked = true;
          }
        }
        if (!masked && !Value(valueFrom, level, valueTo)) return false;
      }
      pos = SkipBlanks(valueTo);
      if (pos >= text_.size()) return false;
      if (text_[pos] == ',') {
        pos = SkipBlanks(pos + 1);
        continue;
      }
      if (text_[pos] != close) return false;
      if (!flush()) return false;
      Break(level - 1);
      Emit(std::string_view(&close, 1));
      end = pos + 1;
      return true;
    }
  }

  // Remembers a member name of an object written in runs; a name seen before means the runs
  // cannot be written one by one.
  bool NoteName(std::string_view quoted, std::unordered_set<std::string>& names) {
    std::string name;
    if (quoted.find('\\') == kNone) {
      name.assign(quoted.substr(1, quoted.size() - 2));
    } else {
      std::string formatted;
      if (!Format(quoted, formatted)) return false;
      name = Unquote(formatted);
    }
    if (!names.insert(std::move(name)).second) repeatedNames_ = true;
    return true;
  }

  std::string_view text_;
  const KorOmxJsonFormatOptions& options_;
  const JsonSink* sink_;
  std::size_t chunk_;
  bool repeatedNames_ = false;
};

}  // namespace

bool StreamJsonFormat(std::string_view text, const KorOmxJsonFormatOptions& options, const JsonSink& sink,
                      std::size_t chunk) {
  // No JSON text holds a zero byte, and the platform's strings end at one.
  if (text.find('\0') != kNone) return false;
  if (text.size() <= chunk) {
    KorUnicodeString formatted;
    if (!FormatText(text, formatted, options)) return false;
    sink(formatted.Utf8());
    return true;
  }
  Streamer check(text, options, nullptr, chunk);
  if (!check.Run()) return false;
  if (check.RepeatedNames()) {
    KorUnicodeString formatted;
    if (!FormatText(text, formatted, options)) return false;
    sink(formatted.Utf8());
    return true;
  }
  Streamer write(text, options, &sink, chunk);
  return write.Run();
}

}  // namespace kordq_cli
