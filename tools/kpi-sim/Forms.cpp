/*
 * Turns form-encoded bodies and comma-separated lists into plain strings without ever reporting an
 * error. Bodies are split on their separators first and decoded afterwards, so an encoded
 * separator stays part of its value.
 */
#include "Forms.h"

namespace kpisim {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string PercentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Needs two more characters: "%41" gives 4 * 16 + 1 = 65, the letter A, while the sign in
    // "100%" falls through and is copied. An encoded plus (%2B) also leaves by this branch, so it
    // stays a plus.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusAsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  // The last item sets start to size + 1, which ends the loop. Empty text makes one pass and
  // yields nothing.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

Form Form::Parse(std::string_view body) {
  Form form;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    // Skips the empty pieces left by a leading, trailing or doubled '&'.
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      // A name without '=' is still recorded, so Has reports it with an empty value.
      if (eq == std::string_view::npos) {
        form.fields_.emplace_back(PercentDecode(pair), std::string());
      } else {
        form.fields_.emplace_back(PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return form;
}

std::optional<std::string> Form::Get(const std::string& name) const {
  for (const auto& [key, value] : fields_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace kpisim
