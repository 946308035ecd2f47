// Fixtures.h: the editable data files the services simulator answers from.
//
// Every file is read and checked once at start-up, so a broken edit is reported before the
// simulator listens instead of as a bad answer later. Resource files are served byte for byte
// as they are on disk; only the metric table and the formula list are interpreted.
//
// Thread rules: immutable after Load; any number of threads may read it.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <boost/json/value.hpp>

namespace kpisim {

// A data file is missing, unreadable or does not have the expected shape.
class FixtureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MetricInfo {
  std::string unit;
  double base = 0.0;
};

struct Fixtures {
  // Placeholder in admin-preferences.json replaced by the simulator's base URL.
  static constexpr const char* kBaseUrlPlaceholder = "@BASE_URL@";

  std::map<std::string, MetricInfo> metrics;  // metrics.json
  std::string metricNlsText;                  // metric-nls.json, served as is
  std::string errorMessagesText;              // error-messages.json, served as is
  std::string cockpitsText;                   // cockpits.json, served as is
  boost::json::value formulas;                // formulas.json, filtered per request
  std::string adminPreferencesTemplate;       // admin-preferences.json

  // Reads and checks every file of dir; throws FixtureError naming the file at fault.
  static Fixtures Load(const std::filesystem::path& dir);

  // The preferences document with the placeholder replaced by baseUrl.
  std::string AdminPreferences(const std::string& baseUrl) const;
};

}  // namespace kpisim
