// The web service result: the answer it holds and the error objects it picks out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorDQSustainabilityWebserviceResult.h"
#include "KorDQTestHelpers.h"
#include "KorOmxJsonObject.h"
#include "TestSupport.h"

namespace {

using Result = KorDQSustainabilityWebserviceResult;

// Turns the objects into text so that whole lists, including their order, can be compared with ==
// and printed on a mismatch.
std::vector<std::string> Serialized(const std::vector<KorOmxJsonObject>& errors) {
  std::vector<std::string> out;
  for (const KorOmxJsonObject& e : errors) out.push_back(e.ToString().Utf8());
  return out;
}

// The object model's own serialization of a JSON object text, so the expectations do not
// depend on its spacing.
std::string Canonical(const char* json) {
  // A text that does not load is reported together with the text itself, but the calling test goes
  // on.
  KorOmxJsonObject o;
  EXPECT_GE(o.LoadFromString(KorOmxUTF8String(json)), 0) << json;
  return o.ToString().Utf8();
}

class ResultTest : public PlatformTest {};

TEST_F(ResultTest, HoldsTheAnswer) {
  auto result = Make<Result>();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetResult().Utf8(), "");
  EXPECT_EQ(result->SetResult("some answer"), 1);
  EXPECT_EQ(result->GetResult().Utf8(), "some answer");

  auto other = Make<Result>(KorUnicodeString("other"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->GetResult().Utf8(), "other");
  // Append returns 0 for a real argument as well as for null, and the checks after it show that
  // neither result changes.
  EXPECT_EQ(result->Append(other.get()), 0);
  EXPECT_EQ(result->Append(nullptr), 0);
  EXPECT_EQ(result->GetResult().Utf8(), "some answer");
  EXPECT_EQ(other->GetResult().Utf8(), "other");

  auto copy = Make<Result>(*result);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetResult().Utf8(), "some answer");
  *other = *result;
  EXPECT_EQ(other->GetResult().Utf8(), "some answer");
  // Changing the source after both copies were made shows that the copy holds its own answer: it
  // must still read "some answer".
  result->SetResult("changed");
  EXPECT_EQ(copy->GetResult().Utf8(), "some answer");
}

TEST_F(ResultTest, ErrorShapes) {
  struct Case {
    const char* name;
    const char* answer;
    std::vector<const char*> errors;
  };
  // Elements of "errors" come before the single "error" object, so the first case gives a, b, c.
  // Members of the wrong type and empty objects add nothing.
  const Case cases[] = {
      {"array then object",
       R"({"errors":[{"type":"a","message":"1"},{"type":"b"}],"error":{"type":"c"},"data":1})",
       {R"({"type":"a","message":"1"})", R"({"type":"b"})", R"({"type":"c"})"}},
      {"non-objects and empty objects skipped",
       R"({"errors":[{"n":1},"text",5,{},null,[1],{"n":2}]})",
       {R"({"n":1})", R"({"n":2})"}},
      {"empty array and empty object", R"({"errors":[],"error":{}})", {}},
      {"no error members", R"({"status":"done"})", {}},
      {"errors not an array", R"({"errors":{"type":"a"},"error":"text"})", {}},
      {"error alone", R"({"error":{"type":"x","message":"m"}})", {R"({"type":"x","message":"m"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Make<Result>();
    ASSERT_TRUE(result);
    result->SetResult(c.answer);
    KorOmxJsonObject already;
    already.PutString("kept", "first");
    // The list starts with one entry, so clearing or overwriting it would show. In the first case
    // the entry stays in front and three follow, four in all.
    std::vector<KorOmxJsonObject> errors{already};
    // The same code whether errors were found or not.
    EXPECT_EQ(result->GetErrors(errors), KOR_E_FAIL);
    std::vector<std::string> expected{Canonical(R"({"kept":"first"})")};
    for (const char* e : c.errors) expected.push_back(Canonical(e));
    EXPECT_EQ(Serialized(errors), expected);
  }
  // Members of an unexpected shape still belong to a readable answer, so no case may leave an
  // assertion report.
  EXPECT_TRUE(KorPlatformTesting::Assertions().empty());
}

TEST_F(ResultTest, ErrorsAreAppendedAgainOnEachCall) {
  auto result = Make<Result>();
  ASSERT_TRUE(result);
  result->SetResult(R"({"errors":[{"n":1}],"error":{"n":2}})");
  std::vector<KorOmxJsonObject> errors;
  result->GetErrors(errors);
  result->GetErrors(errors);
  // Nothing is deduplicated or reset between calls: two errors read twice give four entries, in
  // the order 1, 2, 1, 2.
  EXPECT_EQ(Serialized(errors), (std::vector<std::string>{Canonical(R"({"n":1})"), Canonical(R"({"n":2})"),
                                                          Canonical(R"({"n":1})"), Canonical(R"({"n":2})")}));
}

TEST_F(ResultTest, UnreadableAnswersGiveTheReaderCodeAndReport) {
  // The last two are valid JSON values and the third is a valid array; they count as unreadable
  // because the reader accepts only an object at the top level.
  const char* answers[] = {"", "not json", R"([{"errors":[]}])", R"({"errors":[{"n":1}])", "\"text\"", "42"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    KorOmxJsonObject reader;
    // The expected code is taken from the reader itself, so the test requires GetErrors to pass
    // that code on without fixing its value.
    const KorHRESULT readerCode = reader.LoadFromString(KorOmxUTF8String(answer));
    ASSERT_LT(readerCode, 0);

    auto result = Make<Result>();
    ASSERT_TRUE(result);
    result->SetResult(answer);
    // Reports accumulate, so without clearing them for each answer the count of one below would
    // hold only for the first.
    KorPlatformTesting::ClearAssertions();
    // One default object is put in beforehand; the size must still be 1 after the failed read, so
    // nothing was added or removed.
    std::vector<KorOmxJsonObject> errors(1);
    EXPECT_EQ(result->GetErrors(errors), readerCode);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(KorPlatformTesting::Assertions().size(), 1u);
  }
}

}  // namespace
