// Processors.h: the two server-side KPI processors the simulator computes, GetOskaMetricsOver
// and GetOskaMissing, and the JSON writing of their answers.
//
// Answers are deterministic: the same ids and metrics give the same numbers in every run, so
// end-to-end tests and demos can assert on them. A value is the metric's base value from
// metrics.json scaled by a factor in [0.5, 1.5] derived from a stable hash of the physical id;
// a (physical id, metric) pair whose own hash falls in one fifth of the range has no value.
//
// Thread rules: free functions over immutable fixtures; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Fixtures.h"
#include "Forms.h"

namespace kpisim {

enum class Compare { Gt, Ge, Lt, Le, Eq };

// "gt", "ge", "lt", "le", "eq" in any letter case.
std::optional<Compare> ParseCompare(std::string_view text);
const char* CompareName(Compare op);

// A finite decimal number, blanks around it allowed; nothing else.
std::optional<double> ParseNumber(std::string_view text);

// 64-bit FNV-1a; stable across runs and machines.
std::uint64_t StableHash(std::string_view text);

// True when the pair has no value in the simulated data.
bool IsMissing(std::string_view physicalId, std::string_view metric);

// The value of a known metric for an id (rounded to three decimals), or nothing when missing.
std::optional<double> MetricValue(const Fixtures& fixtures, std::string_view physicalId, std::string_view metric);

// The tolerance widens the passing range: gt passes when value > compareTo - tolerance,
// ge when value >= compareTo - tolerance, lt when value < compareTo + tolerance,
// le when value <= compareTo + tolerance, eq when |value - compareTo| <= tolerance.
bool Passes(Compare op, double value, double compareTo, double tolerance);

struct ProcessorInput {
  std::string processor;  // "GetOskaMetricsOver" or "GetOskaMissing"
  std::string domain;
  std::vector<std::string> physicalIds;
  std::vector<std::string> metrics;
  // Metrics-over only.
  Compare compare = Compare::Gt;
  double compareTo = 0.0;
  double tolerance = 0.0;
};

bool IsComputedProcessor(std::string_view processor);

// Reads the processor's fields from a form; on a missing or malformed field returns nothing
// and puts a message for the caller into error.
std::optional<ProcessorInput> ReadProcessorInput(const std::string& processor, const Form& form, std::string& error);

// The members of a complete answer (without "status"): the rows or missing lists, a count, and
// "errors" entries for metrics the simulator does not know.
boost::json::object ComputeAnswer(const Fixtures& fixtures, const ProcessorInput& input);

// Compact JSON text; numbers are written in their shortest decimal form (12.5, not 1.25E1).
std::string ToJsonText(const boost::json::value& value);

// {"error":{"type":"Error","message":message}}
std::string ErrorBody(const std::string& message);

}  // namespace kpisim
