// The header set: its lines, its map rules, copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQTestHelpers.h"
#include "TestSupport.h"

namespace {

// Checks the header set as a map that is turned into "name:value" lines for a request. Lines reads
// the array form, and toString must give the same text joined. Map order is not part of the
// contract, so comparisons of several lines sort both sides first.
class HeadersTest : public PlatformTest {};

std::vector<std::string> Lines(const KorDQSustainabilityRequestHeaders& h) {
  std::vector<std::string> out;
  for (const KorUnicodeString& line : h.toOmxArray()) out.push_back(line.Utf8());
  return out;
}
// Takes its argument by value, so the caller's order survives for the toString comparison.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(HeadersTest, LinesFollowTheMapRules) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Pairs set;
    // The cut at a zero byte applies to the finished line: "Na\0me" with value "v" loses its colon
    // and value and becomes "Na", while a zero inside the value leaves "K:va".
    std::vector<std::string> lines;  // in any order
  } cases[] = {
      {"empty set", {}, {}},
      {"no blank around the colon",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}},
       {"Content-Type:application/x-www-form-urlencoded; charset=UTF-8"}},
      {"same name twice keeps the second value", {{"A", "1"}, {"A", "2"}}, {"A:2"}},
      {"names differing in case are two headers", {{"Accept", "x"}, {"accept", "y"}}, {"Accept:x", "accept:y"}},
      {"empty name and empty value", {{"", "v"}, {"n", ""}}, {":v", "n:"}},
      {"a zero byte ends the line",
       {{std::string("Na\0me", 5), "v"}, {"K", std::string("va\0lue", 6)}},
       {"Na", "K:va"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = Make<KorDQSustainabilityRequestHeaders>();
    for (const auto& [name, value] : c.set) EXPECT_EQ(h->SetHeader(name, value), 0);
    const std::vector<std::string> lines = Lines(*h);
    EXPECT_EQ(Sorted(lines), Sorted(c.lines));
    // toString is the same lines back to back, in the same order.
    std::string joined;
    for (const std::string& l : lines) joined += l;
    EXPECT_EQ(h->toString().Utf8(), joined);
  }
}

TEST_F(HeadersTest, GetHeaderOnAnAbsentNameAddsItEmpty) {
  auto h = Make<KorDQSustainabilityRequestHeaders>();
  h->SetHeader("Present", "yes");
  std::string value = "stale";
  EXPECT_EQ(h->GetHeader("Present", value), 0);
  EXPECT_EQ(value, "yes");
  // The return value is 0 for an absent name too, so it can't serve as an existence test. The
  // lookup also inserts the name, and an "Absent:" line appears in later output.
  EXPECT_EQ(h->GetHeader("Absent", value), 0);
  EXPECT_EQ(value, "");
  EXPECT_EQ(Sorted(Lines(*h)), Sorted({"Present:yes", "Absent:"}));
}

TEST_F(HeadersTest, CopiesCarryTheHeadersAndStayIndependent) {
  auto source = Make<KorDQSustainabilityRequestHeaders>();
  source->SetHeader("A", "1");
  auto constructed = Make<KorDQSustainabilityRequestHeaders>(*source);
  auto assigned = Make<KorDQSustainabilityRequestHeaders>();
  // Assignment replaces the map and does not merge it, so "Old" must be gone afterwards.
  assigned->SetHeader("Old", "x");
  *assigned = *source;
  EXPECT_EQ(Lines(*constructed), std::vector<std::string>{"A:1"});
  EXPECT_EQ(Lines(*assigned), std::vector<std::string>{"A:1"});
  source->SetHeader("A", "2");
  EXPECT_EQ(Lines(*constructed), std::vector<std::string>{"A:1"});
  *assigned = *assigned;  // self-assignment keeps the map
  EXPECT_EQ(Lines(*assigned), std::vector<std::string>{"A:1"});
  // The reference count belongs to the object: a copy starts with its own count of 1.
  EXPECT_EQ(constructed->RefCount(), 1u);
}

}  // namespace
