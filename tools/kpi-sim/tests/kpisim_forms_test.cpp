// The simulator's form parsing: lenient like a servlet container, decoding as browsers encode.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Forms.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim;
using namespace kpisim_test;
using namespace std::chrono_literals;

TEST(Forms, ParsesLenientlyAndDecodes) {
  struct Case {
    const char* body;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"&Domain=Product&Metrics=GWP", "Domain", "Product"},  // body that starts with '&'
      {"a=1&b=x%2Cy", "b", "x,y"},
      {"a=hello+world", "a", "hello world"},
      {"a=100%25", "a", "100%"},
      {"a=50%&b=1", "a", "50%"},                                      // a lone '%' stays
      {"a=%zz", "a", "%zz"},                                          // so does a bad escape
      {"a=%4", "a", "%4"},                                            // and a short one at the end
      {"url=http://h:1/quenda?x=y", "url", "http://h:1/quenda?x=y"},  // first '=' splits
      {"flag&a=1", "flag", ""},
      {"a=first&a=second", "a", "first"},
      {"A=upper", "a", std::nullopt},  // names are case-sensitive
      {"", "a", std::nullopt},
      {"%41=encoded-name", "A", "encoded-name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Form::Parse(c.body).Get(c.name), c.value);
  }
}

TEST(Forms, KeepsEveryPairInOrder) {
  const Form form = Form::Parse("&&a=1&b=2&a=3&");
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  EXPECT_EQ(form.Fields(), expected);
}

TEST(Forms, SplitsListsTrimmingAndDroppingEmptyItems) {
  EXPECT_EQ(SplitList(" P-1 , P-2,,P-3 "), (std::vector<std::string>{"P-1", "P-2", "P-3"}));
  EXPECT_TRUE(SplitList("").empty());
  EXPECT_TRUE(SplitList(" , ").empty());
  EXPECT_EQ(SplitList("one"), std::vector<std::string>{"one"});
}

}  // namespace
