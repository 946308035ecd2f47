/*
 * Loads the simulator's data files from one directory and refuses to return unless each has the
 * expected shape. Load works file by file through the same steps: read the text, parse it, check
 * the structure. Documents served unchanged keep their original text and the parsed copy is
 * discarded; metrics and formulas are kept in parsed form. The first problem ends loading with a
 * FixtureError, so no half-filled Fixtures gets out.
 */
#include "Fixtures.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>

namespace kpisim {
namespace {

namespace json = boost::json;

// Binary mode keeps line endings untouched, which matters for text served as it stands. An empty
// file is no error here; ParseJson rejects it, since empty text is not JSON.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FixtureError("cannot read data file " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw FixtureError("cannot read data file " + path.string());
  return content.str();
}

// Uses the error_code overload so that a syntax error surfaces as a FixtureError carrying the
// path, not as Boost's own exception.
json::value ParseJson(const std::string& text, const std::filesystem::path& path) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec) throw FixtureError("data file " + path.string() + " is not valid JSON: " + ec.message());
  return value;
}

// Returns a reference into `value`, so the caller must keep the parsed document alive while using
// it.
const json::object& RequireObject(const json::value& value, const std::filesystem::path& path) {
  if (!value.is_object()) throw FixtureError("data file " + path.string() + " must hold a JSON object");
  return value.as_object();
}

void RequireStringValues(const json::object& object, const std::filesystem::path& path) {
  for (const auto& member : object) {
    if (!member.value().is_string()) {
      throw FixtureError("data file " + path.string() + ": member \"" + std::string(member.key()) +
                         "\" must be a string");
    }
  }
}

}  // namespace

Fixtures Fixtures::Load(const std::filesystem::path& dir) {
  Fixtures fx;

  {
    const auto path = dir / "metrics.json";
    // Held in a named variable because the loop below walks a reference into it.
    const json::value doc = ParseJson(ReadFile(path), path);
    for (const auto& member : RequireObject(doc, path)) {
      const std::string name(member.key());
      // Each lookup yields null when the step before it failed, so an entry of the wrong type, a
      // missing member and a member of the wrong type all end in the single check below.
      const json::object* entry = member.value().if_object();
      const json::value* unitValue = entry ? entry->if_contains("unit") : nullptr;
      const json::string* unit = unitValue ? unitValue->if_string() : nullptr;
      const json::value* base = entry ? entry->if_contains("base") : nullptr;
      if (!unit || !base || !base->is_number()) {
        throw FixtureError("data file " + path.string() + ": metric \"" + name +
                           "\" needs a string \"unit\" and a number \"base\"");
      }
      // Integers are accepted too: a base written as 72 becomes 72.0.
      const double baseValue = base->to_number<double>();
      if (!std::isfinite(baseValue)) throw FixtureError("data file " + path.string() + ": bad base of " + name);
      fx.metrics[name] = MetricInfo{std::string(*unit), baseValue};
    }
    if (fx.metrics.empty()) throw FixtureError("data file " + path.string() + " lists no metric");
  }

  {
    const auto path = dir / "metric-nls.json";
    fx.metricNlsText = ReadFile(path);
    // The parsed temporary lives until the end of this statement, long enough for both checks.
    RequireStringValues(RequireObject(ParseJson(fx.metricNlsText, path), path), path);
  }
  {
    const auto path = dir / "error-messages.json";
    fx.errorMessagesText = ReadFile(path);
    RequireStringValues(RequireObject(ParseJson(fx.errorMessagesText, path), path), path);
  }
  {
    const auto path = dir / "cockpits.json";
    fx.cockpitsText = ReadFile(path);
    const json::value parsed = ParseJson(fx.cockpitsText, path);
    const json::object& doc = RequireObject(parsed, path);
    if (!doc.contains("cockpits") || !doc.at("cockpits").is_array()) {
      throw FixtureError("data file " + path.string() + " needs an array \"cockpits\"");
    }
  }
  {
    const auto path = dir / "formulas.json";
    // Stored first and checked in place, as this document is kept parsed for later filtering.
    fx.formulas = ParseJson(ReadFile(path), path);
    const json::object& doc = RequireObject(fx.formulas, path);
    if (!doc.contains("formulas") || !doc.at("formulas").is_array()) {
      throw FixtureError("data file " + path.string() + " needs an array \"formulas\"");
    }
  }
  {
    const auto path = dir / "admin-preferences.json";
    fx.adminPreferencesTemplate = ReadFile(path);
    // Without the placeholder the document could never name the simulator's own URL, so its
    // absence is an error.
    if (fx.adminPreferencesTemplate.find(kBaseUrlPlaceholder) == std::string::npos) {
      throw FixtureError("data file " + path.string() + " does not contain the placeholder " + kBaseUrlPlaceholder);
    }
    // The template must stay valid JSON once a URL has been put in.
    ParseJson(fx.AdminPreferences("http://127.0.0.1:1"), path);
  }
  return fx;
}

// Works on a copy, so the template can be filled in again for another URL.
std::string Fixtures::AdminPreferences(const std::string& baseUrl) const {
  std::string text = adminPreferencesTemplate;
  const std::string placeholder = kBaseUrlPlaceholder;
  // The search resumes after the inserted URL, so inserted text is never scanned again. With the
  // ten-character placeholder at position 5 and an 18-character URL, it continues at 23.
  for (size_t pos = text.find(placeholder); pos != std::string::npos;
       pos = text.find(placeholder, pos + baseUrl.size())) {
    text.replace(pos, placeholder.size(), baseUrl);
  }
  return text;
}

}  // namespace kpisim
