// Writing JSON for people: the text is parsed with the platform's strict options (which bound
// the nesting, so the recursive writer below cannot run out of stack) and written again by
// hand, because the JSON library prints doubles in exponent form and people read 12.5 better
// than 1.25E1.
#include "KorOmxJsonFormat.h"

#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <string_view>

#include "KorOmxJsonImpl.h"
#include "KorSecretMask.h"

namespace json = boost::json;

namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void AppendDouble(std::string& out, double d) {
  // The parser makes an infinity of a number too large for a double, and NaN of a zero with an
  // exponent past 308; neither prints as JSON. Written as literals that read back as the same
  // infinity, and as the zero it was.
  if (std::isinf(d)) {
    out += d < 0 ? "-1e99999" : "1e99999";
    return;
  }
  if (std::isnan(d)) {
    out += "0.0";  // the sign of that NaN says nothing about the zero's
    return;
  }
  char buffer[64];
  // Shortest text that reads back as the same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // 3.0 prints as "3": keep it recognisably a decimal, as the sender wrote it.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// One rule for credential names, the masking service's.
bool IsCredentialName(std::string_view name) { return KorSecretIsFieldName(name); }

class Writer {
 public:
  Writer(std::string& out, const KorOmxJsonFormatOptions& options) : out_(out), options_(options) {}

  void Value(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null:
        out_ += "null";
        break;
      case json::kind::bool_:
        out_ += v.get_bool() ? "true" : "false";
        break;
      case json::kind::int64:
        out_ += std::to_string(v.get_int64());
        break;
      case json::kind::uint64:
        out_ += std::to_string(v.get_uint64());
        break;
      case json::kind::double_:
        AppendDouble(out_, v.get_double());
        break;
      case json::kind::string:
        AppendQuoted(out_, v.get_string());
        break;
      case json::kind::array:
        Array(v.get_array(), depth);
        break;
      case json::kind::object:
        Object(v.get_object(), depth);
        break;
    }
  }

 private:
  void Break(int depth) {
    if (options_.indent <= 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(options_.indent), ' ');
  }

  void Array(const json::array& a, int depth) {
    if (a.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const json::value& element : a) {
      if (!first) out_.push_back(',');
      first = false;
      Break(depth + 1);
      Value(element, depth + 1);
    }
    Break(depth);
    out_.push_back(']');
  }

  void Object(const json::object& o, int depth) {
    if (o.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (const json::key_value_pair& member : o) {
      if (!first) out_.push_back(',');
      first = false;
      Break(depth + 1);
      AppendQuoted(out_, member.key());
      out_ += options_.indent > 0 ? ": " : ":";
      if (options_.maskCredentials && member.value().is_string() && !member.value().get_string().empty() &&
          IsCredentialName(member.key())) {
        AppendQuoted(out_, KorOmxJsonCredentialMask);
      } else {
        Value(member.value(), depth + 1);
      }
    }
    Break(depth);
    out_.push_back('}');
  }

  std::string& out_;
  const KorOmxJsonFormatOptions& options_;
};

}  // namespace

KorHRESULT KorOmxJsonFormat(const KorUnicodeString& text, KorUnicodeString& out,
                            const KorOmxJsonFormatOptions& options) {
  try {
    json::value root;
    json::parser parser(json::storage_ptr(), KorOmxJsonParseOptions());
    json::error_code ec;
    const std::string& bytes = text.Utf8();
    parser.write(bytes.data(), bytes.size(), ec);
    if (ec) return KOR_E_INVALIDDATA;
    root = parser.release();
    std::string written;
    Writer(written, options).Value(root, 0);
    out = KorUnicodeString(std::string_view(written));
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    // Not a verdict on the text: a caller that fell back to the text as it came would show an
    // answer it could have formatted as if it were not JSON.
    return KOR_E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return KOR_E_INVALIDDATA;
  }
}

KorUnicodeString KorOmxJsonQuote(const KorUnicodeString& text) {
  std::string quoted;
  AppendQuoted(quoted, text.Utf8());
  return KorUnicodeString(std::string_view(quoted));
}

bool KorOmxJsonIsCredentialName(const KorUnicodeString& name) { return IsCredentialName(name.Utf8()); }
