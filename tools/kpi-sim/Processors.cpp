/*
 * Answers the two computed processors from the fixture metrics, with values derived from hashes
 * instead of stored data. A request goes through ReadProcessorInput, which validates the form,
 * then ComputeAnswer, which builds the JSON, and ToJsonText, which writes it. Because the hash
 * depends on nothing but the text, the same object and metric give the same value on every run,
 * and both processors agree on which values are missing.
 */
#include "Processors.h"

#include <array>
#include <charconv>
#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace kpisim {
namespace {

namespace json = boost::json;

// Changes ASCII letters only, whatever the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Walks objects and arrays itself only to control how doubles look; strings, integers, booleans
// and null go to Boost's serializer. Members keep the order in which they were inserted.
void WriteJson(const json::value& value, std::string& out) {
  switch (value.kind()) {
    case json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        out += json::serialize(json::string(member.key()));
        out.push_back(':');
        WriteJson(member.value(), out);
      }
      out.push_back('}');
      break;
    }
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        WriteJson(element, out);
      }
      out.push_back(']');
      break;
    }
    case json::kind::double_: {
      const double number = value.get_double();
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(number)) {
        out += "null";
        break;
      }
      std::array<char, 64> buffer{};
      // to_chars writes the shortest text that reads back as the same double, so 72.5 appears as
      // 72.5 where Boost would write 7.25E1. That needs far fewer than 64 characters, so the
      // result is used unchecked.
      const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
      out.append(buffer.data(), result.ptr);
      break;
    }
    default:
      out += json::serialize(value);
      break;
  }
}

}  // namespace

// Blanks around the word and its case are ignored: " GE " is Ge.
std::optional<Compare> ParseCompare(std::string_view text) {
  std::string lower;
  for (char c : Trim(text)) lower.push_back(Lower(c));
  if (lower == "gt") return Compare::Gt;
  if (lower == "ge") return Compare::Ge;
  if (lower == "lt") return Compare::Lt;
  if (lower == "le") return Compare::Le;
  if (lower == "eq") return Compare::Eq;
  return std::nullopt;
}

const char* CompareName(Compare op) {
  switch (op) {
    case Compare::Gt:
      return "gt";
    case Compare::Ge:
      return "ge";
    case Compare::Lt:
      return "lt";
    case Compare::Le:
      return "le";
    case Compare::Eq:
      return "eq";
  }
  return "?";
}

std::optional<double> ParseNumber(std::string_view text) {
  text = Trim(text);
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double number = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  // The number must use up the whole text, so "12x" is refused. from_chars also reads "inf" and
  // "nan", which the last test rejects.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// The 64-bit FNV-1a hash: xor in a byte, then multiply, with unsigned wraparound intended. It is
// used instead of std::hash, whose results may differ between libraries. Changing it would change
// every simulated value and every gap.
std::uint64_t StableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up from being sign-extended, so the result does not depend on
    // whether char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Declares about one pair in five missing, fixed for that pair.
bool IsMissing(std::string_view physicalId, std::string_view metric) {
  std::string key(physicalId);
  // The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
  // "c" and "a" with "bc".
  key.push_back('\x1f');
  key.append(metric);
  return (StableHash(key) >> 7) % 5 == 0;
}

// Nothing is returned both for an unknown metric and for a pair that IsMissing picks, so a caller
// that must tell them apart checks the metric first, as ComputeAnswer does.
std::optional<double> MetricValue(const Fixtures& fixtures, std::string_view physicalId, std::string_view metric) {
  const auto it = fixtures.metrics.find(std::string(metric));
  if (it == fixtures.metrics.end() || IsMissing(physicalId, metric)) return std::nullopt;
  // The remainder runs from 0 to 1000, so the scale runs from 0.5 to 1.5. It depends on the object
  // alone: all metrics of one object shift together. A remainder of 250 with a base of 80 gives
  // 0.75 * 80 = 60.
  const double scale = 0.5 + static_cast<double>(StableHash(physicalId) % 1001) / 1000.0;
  return std::round(it->second.base * scale * 1000.0) / 1000.0;
}

// The tolerance widens what passes in every case. With compareTo 10 and tolerance 1, 9.5 passes gt
// and 10.5 passes lt; eq takes 9 to 11, both ends included.
bool Passes(Compare op, double value, double compareTo, double tolerance) {
  switch (op) {
    case Compare::Gt:
      return value > compareTo - tolerance;
    case Compare::Ge:
      return value >= compareTo - tolerance;
    case Compare::Lt:
      return value < compareTo + tolerance;
    case Compare::Le:
      return value <= compareTo + tolerance;
    case Compare::Eq:
      return std::fabs(value - compareTo) <= tolerance;
  }
  return false;
}

bool IsComputedProcessor(std::string_view processor) {
  return processor == "GetOskaMetricsOver" || processor == "GetOskaMissing";
}

// Stops at the first problem, describes it in `error` and returns nothing; on success `error` is
// left untouched.
std::optional<ProcessorInput> ReadProcessorInput(const std::string& processor, const Form& form, std::string& error) {
  if (!IsComputedProcessor(processor)) {
    error = "Unknown processor " + processor;
    return std::nullopt;
  }
  ProcessorInput input;
  input.processor = processor;
  for (const char* name : {"Domain", "Physicalids", "Metrics"}) {
    // Only presence is required. An empty list is accepted and leads to an answer without rows.
    if (!form.Has(name)) {
      error = std::string("Missing form field ") + name;
      return std::nullopt;
    }
  }
  input.domain = form.Value("Domain");
  input.physicalIds = SplitList(form.Value("Physicalids"));
  input.metrics = SplitList(form.Value("Metrics"));
  // The comparison fields matter to the other processor alone, so they are neither required nor
  // checked here.
  if (processor == "GetOskaMissing") return input;

  const auto compare = form.Get("compare");
  if (!compare) {
    error = "Missing form field compare";
    return std::nullopt;
  }
  const auto op = ParseCompare(*compare);
  if (!op) {
    error = "Unknown comparison " + *compare + " (expected gt, ge, lt, le or eq)";
    return std::nullopt;
  }
  input.compare = *op;

  const auto compareTo = form.Get("compareto");
  if (!compareTo) {
    error = "Missing form field compareto";
    return std::nullopt;
  }
  const auto compareToNumber = ParseNumber(*compareTo);
  if (!compareToNumber) {
    error = "Field compareto is not a number: " + *compareTo;
    return std::nullopt;
  }
  input.compareTo = *compareToNumber;

  const std::string tolerance = form.Value("tolerance");
  // An absent or blank tolerance keeps the one ProcessorInput starts with.
  if (!Trim(tolerance).empty()) {
    const auto toleranceNumber = ParseNumber(tolerance);
    if (!toleranceNumber || *toleranceNumber < 0) {
      error = "Field tolerance is not a number of zero or more: " + tolerance;
      return std::nullopt;
    }
    input.tolerance = *toleranceNumber;
  }
  return input;
}

// Unknown metrics do not fail the request: they are reported under "errors" while the known ones
// are still answered.
json::object ComputeAnswer(const Fixtures& fixtures, const ProcessorInput& input) {
  json::object answer;
  json::array errors;
  // Points into input.metrics, which stays unchanged for the whole call; request order and
  // duplicates are kept.
  std::vector<const std::string*> known;
  for (const auto& metric : input.metrics) {
    if (fixtures.metrics.contains(metric)) {
      known.push_back(&metric);
    } else {
      errors.push_back(json::object{{"type", "Error"}, {"message", "Unknown metric " + metric}});
    }
  }
  answer["domain"] = input.domain;

  if (input.processor == "GetOskaMissing") {
    json::array missing;
    std::int64_t count = 0;
    for (const auto& id : input.physicalIds) {
      json::array metrics;
      for (const std::string* metric : known) {
        if (IsMissing(id, *metric)) metrics.push_back(json::string(*metric));
      }
      // Objects with nothing missing are left out, and "count" adds up missing metrics, not
      // objects: two objects lacking 2 and 1 metrics give 3.
      if (metrics.empty()) continue;
      count += static_cast<std::int64_t>(metrics.size());
      missing.push_back(json::object{{"physicalid", id}, {"metrics", std::move(metrics)}});
    }
    answer["missing"] = std::move(missing);
    answer["count"] = count;
  } else {
    answer["compare"] = CompareName(input.compare);
    answer["compareto"] = input.compareTo;
    answer["tolerance"] = input.tolerance;
    json::array results;
    std::int64_t passed = 0;
    for (const auto& id : input.physicalIds) {
      // One row for each object and known metric, so 2 objects and 3 metrics make 6 rows, whether
      // or not they pass.
      for (const std::string* metric : known) {
        json::object row{{"physicalid", id}, {"metric", *metric}, {"unit", fixtures.metrics.at(*metric).unit}};
        const auto value = MetricValue(fixtures, id, *metric);
        // A missing value never passes; its row stays in the results with a null value.
        const bool pass = value && Passes(input.compare, *value, input.compareTo, input.tolerance);
        if (value) {
          row["value"] = *value;
        } else {
          row["value"] = nullptr;
        }
        row["pass"] = pass;
        passed += pass ? 1 : 0;
        results.push_back(std::move(row));
      }
    }
    answer["count"] = static_cast<std::int64_t>(results.size());
    answer["passed"] = passed;
    answer["results"] = std::move(results);
  }
  // Added only when there is something to report, so its presence alone signals unknown metrics.
  if (!errors.empty()) answer["errors"] = std::move(errors);
  return answer;
}

std::string ToJsonText(const json::value& value) {
  std::string out;
  WriteJson(value, out);
  return out;
}

// Building the body as JSON, not by joining strings, escapes any quotes in the message.
std::string ErrorBody(const std::string& message) {
  return ToJsonText(json::object{{"error", json::object{{"type", "Error"}, {"message", message}}}});
}

}  // namespace kpisim
