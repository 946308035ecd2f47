// Forms.h: lenient parsing of form-encoded request bodies for the services simulator.
//
// The client library writes most values unencoded and some percent-encoded, and one of its
// bodies even starts with "&". The parser therefore never rejects a body: it splits on '&',
// then on the first '=', and percent-decodes both sides ('+' as a blank). A '%' that is not
// followed by two hexadecimal digits is kept as it is.
//
// Thread rules: a Form is a plain value; use one per request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kpisim {

// Percent-decodes text; '+' becomes a blank when plusAsSpace is set.
std::string PercentDecode(std::string_view text, bool plusAsSpace = true);

// Splits a comma-separated list, trims blanks around each item and drops empty items.
std::vector<std::string> SplitList(std::string_view text);

class Form {
 public:
  static Form Parse(std::string_view body);

  // The first value given for name (names are case-sensitive), if any.
  std::optional<std::string> Get(const std::string& name) const;
  bool Has(const std::string& name) const { return Get(name).has_value(); }
  // The first value, or the empty text when the field is absent.
  std::string Value(const std::string& name) const { return Get(name).value_or(std::string()); }

  // Every pair in body order, duplicates included.
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace kpisim
