// The simulator's KPI processors: comparisons, values, the metrics-over rows, the missing-data
// list, the refusals of malformed input and the numbers they write.
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "Processors.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim;
using namespace kpisim_test;
using namespace std::chrono_literals;

// Calls the processor functions directly, without a server: first the parsers of comparisons and
// numbers, then the tolerance rule, then whole answers from ComputeAnswer. Expected answers are
// worked out with MetricValue and IsMissing, so those two are first tested against each other and
// the later tests build on that agreement. ReadProcessorInput is the step that turns a parsed form
// into the input ComputeAnswer takes; its tests check that a refusal gives no value and explains
// itself through the error argument.
TEST(Processors, ParsesComparisonsInAnyCase) {
  struct Case {
    const char* text;
    std::optional<Compare> op;
  };
  const Case cases[] = {{"gt", Compare::Gt}, {"GE", Compare::Ge},  {"Lt", Compare::Lt}, {"le", Compare::Le},
                        {"eQ", Compare::Eq}, {"ne", std::nullopt}, {"", std::nullopt},  {">", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCompare(c.text), c.op);
  }
}

// Blanks around the number, a leading plus and an exponent are accepted. A text that merely begins
// with a number, such as "1.5x", gives no value instead of 1.5.
TEST(Processors, ParsesOnlyFiniteNumbers) {
  EXPECT_EQ(ParseNumber("10"), 10.0);
  EXPECT_EQ(ParseNumber(" -1.5 "), -1.5);
  EXPECT_EQ(ParseNumber("+2e1"), 20.0);
  for (const char* bad : {"", "ten", "1,5", "1.5x", "inf", "nan", "+"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseNumber(bad).has_value());
  }
}

// The tolerance widens the passing side. With compareTo 10 and tolerance 0.5, Gt takes 9.8 because
// it is above 9.5, and Le refuses 10.6 because it is above 10.5. With tolerance 0, Gt and Lt
// refuse equality.
TEST(Processors, ComparisonHonoursTolerance) {
  struct Case {
    Compare op;
    double value, compareTo, tolerance;
    bool pass;
  };
  const Case cases[] = {
      {Compare::Gt, 10.0, 10.0, 0.0, false}, {Compare::Gt, 10.1, 10.0, 0.0, true},
      {Compare::Gt, 9.8, 10.0, 0.5, true},   {Compare::Ge, 10.0, 10.0, 0.0, true},
      {Compare::Ge, 9.4, 10.0, 0.5, false},  {Compare::Lt, 10.0, 10.0, 0.0, false},
      {Compare::Lt, 10.2, 10.0, 0.5, true},  {Compare::Le, 10.0, 10.0, 0.0, true},
      {Compare::Le, 10.6, 10.0, 0.5, false}, {Compare::Eq, 10.0, 10.0, 0.0, true},
      {Compare::Eq, 10.4, 10.0, 0.5, true},  {Compare::Eq, 9.4, 10.0, 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(CompareName(c.op)) + " " + std::to_string(c.value) + " vs " + std::to_string(c.compareTo) +
                 " tol " + std::to_string(c.tolerance));
    EXPECT_EQ(Passes(c.op, c.value, c.compareTo, c.tolerance), c.pass);
  }
}

TEST(Processors, ValuesAreStableScaledAndAgreeWithMissingList) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("PRD-" + std::to_string(i));
  int missing = 0;
  for (const auto& id : ids) {
    for (const auto& [metric, info] : fx.metrics) {
      const auto value = MetricValue(fx, id, metric);
      EXPECT_EQ(value.has_value(), !IsMissing(id, metric)) << id << " " << metric;
      // A second call must give the same result, because a polling client and the tests below
      // compute values anew and compare them.
      EXPECT_EQ(value, MetricValue(fx, id, metric));
      if (!value) {
        ++missing;
        continue;
      }
      // A value lies between half and one and a half times the metric's base: a base of 10 allows
      // 5 to 15, with 0.001 of slack at either end.
      EXPECT_GE(*value, info.base * 0.5 - 1e-3) << id << " " << metric;
      EXPECT_LE(*value, info.base * 1.5 + 1e-3) << id << " " << metric;
    }
  }
  // The rule leaves out about a fifth of the pairs: some, but far from all.
  const int pairs = static_cast<int>(ids.size() * fx.metrics.size());
  EXPECT_GT(missing, pairs / 20);
  EXPECT_LT(missing, pairs / 2);
  EXPECT_FALSE(MetricValue(fx, "PRD-1", "NoSuchMetric").has_value());
}

TEST(Processors, MetricsOverRowsFollowTheComparisonAndReportUnknownMetrics) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  ProcessorInput input;
  input.processor = "GetOskaMetricsOver";
  input.domain = "Product";
  input.physicalIds = {"A", "B", "C", "D", "E", "F"};
  // The unknown metric stands between two known ones, so the test also shows that the metric after
  // it still gets its rows.
  input.metrics = {"GWP", "Bogus", "EnergyUse"};
  input.compare = Compare::Le;
  input.compareTo = 12.0;
  input.tolerance = 1.0;
  const json::object answer = ComputeAnswer(fx, input);
  const json::array& rows = answer.at("results").as_array();
  ASSERT_EQ(rows.size(), 12u);  // 6 ids x 2 known metrics
  EXPECT_EQ(answer.at("count").as_int64(), 12);
  std::int64_t passed = 0;
  for (const auto& row : rows) {
    const auto& r = row.as_object();
    const std::string id(r.at("physicalid").as_string());
    const std::string metric(r.at("metric").as_string());
    EXPECT_EQ(r.at("unit").as_string(), fx.metrics.at(metric).unit);
    const auto value = MetricValue(fx, id, metric);
    if (value) {
      EXPECT_DOUBLE_EQ(r.at("value").to_number<double>(), *value);
      // Le with compareTo 12 and tolerance 1 passes up to 13.
      EXPECT_EQ(r.at("pass").as_bool(), *value <= 13.0);
    } else {
      EXPECT_TRUE(r.at("value").is_null());
      EXPECT_FALSE(r.at("pass").as_bool());
    }
    passed += r.at("pass").as_bool() ? 1 : 0;
  }
  EXPECT_EQ(answer.at("passed").as_int64(), passed);
  const json::array& errors = answer.at("errors").as_array();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("type"), "Error");
  EXPECT_NE(std::string(errors[0].at("message").as_string()).find("Bogus"), std::string::npos);
}

TEST(Processors, MissingListsExactlyThePairsWithoutValue) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  ProcessorInput input;
  input.processor = "GetOskaMissing";
  for (int i = 0; i < 30; ++i) input.physicalIds.push_back("ID" + std::to_string(i));
  for (const auto& [metric, info] : fx.metrics) input.metrics.push_back(metric);
  const json::object answer = ComputeAnswer(fx, input);

  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& entry : answer.at("missing").as_array()) {
    const std::string id(entry.at("physicalid").as_string());
    // An id that lacks nothing must be left out, not listed with an empty array.
    EXPECT_FALSE(entry.at("metrics").as_array().empty());
    for (const auto& metric : entry.at("metrics").as_array()) listed.emplace(id, std::string(metric.as_string()));
  }
  std::set<std::pair<std::string, std::string>> expected;
  for (const auto& id : input.physicalIds) {
    for (const auto& metric : input.metrics) {
      if (IsMissing(id, metric)) expected.emplace(id, metric);
    }
  }
  // If no pair were missing, the comparison below would hold for two empty sets and prove nothing.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(answer.at("count").as_int64(), static_cast<std::int64_t>(expected.size()));
  // The metrics all come from the fixtures, so there is no unknown one to report and the member is
  // absent altogether.
  EXPECT_FALSE(answer.contains("errors"));
}

TEST(Processors, RejectsMalformedInputWithAMessage) {
  struct Case {
    const char* processor;
    const char* body;
    const char* mentions;
  };
  // Each body has one defect, and the last column is the field or value that the message has to
  // mention.
  const Case cases[] = {
      {"GetOskaMissing", "Domain=D&Physicalids=a", "Metrics"},
      {"GetOskaMissing", "Physicalids=a&Metrics=m", "Domain"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compareto=1", "compare"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=between&compareto=1", "between"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=gt", "compareto"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=gt&compareto=x", "compareto"},
      {"GetOskaMetricsOver", "Domain=D&Physicalids=a&Metrics=m&compare=gt&compareto=1&tolerance=-1", "tolerance"},
      {"Other", "Domain=D&Physicalids=a&Metrics=m", "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string error;
    EXPECT_FALSE(ReadProcessorInput(c.processor, Form::Parse(c.body), error).has_value());
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
  // The same kind of body without a defect is accepted, which shows that the refusals above come
  // from the defects.
  std::string error;
  const auto input = ReadProcessorInput("GetOskaMetricsOver",
                                        Form::Parse("Domain=D&Physicalids=a&Metrics=m&compare=eq&compareto=3"), error);
  ASSERT_TRUE(input.has_value()) << error;
  EXPECT_EQ(input->tolerance, 0.0);  // absent tolerance means an exact comparison
  EXPECT_EQ(input->compare, Compare::Eq);
}

TEST(Processors, WritesNumbersInPlainDecimal) {
  // Boost.JSON's own serializer would write 12.5 as 1.25E1, so the text itself is compared;
  // parsing it back would hide the difference.
  EXPECT_EQ(ToJsonText(json::object{{"v", 12.5}, {"n", nullptr}, {"s", "a\"b"}, {"a", json::array{1, true}}}),
            R"({"v":12.5,"n":null,"s":"a\"b","a":[1,true]})");
}

}  // namespace
