// Hostile JSON against every reader of outside text at once: the tokenizer (QelSysJSON), the
// object model (KorOmxJsonObject), the writer for people (KorOmxJsonFormat) and the result's
// error reader (GetErrors). Nesting is bounded at KorOmxJsonMaxDepth (512) open containers, and
// every reader refuses a deeper text as soon as it reaches the bound: the tokenizer keeps its
// own stack, Boost.JSON's parser under the others recurses no deeper than the bound, and the
// writer only ever walks a value within it. A million brackets cost the memory of the text.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "KorDQSustainabilityWebserviceResult.h"
#include "KorOmxJsonFormat.h"
#include "KorOmxJsonObject.h"
#include "KorOmxOSet.h"
#include "KorOmxUTF8String.h"
#include "KorPlatformTesting.h"
#include "QelSysJSON.h"
#include "QelSysJSONToken.h"
#include "QelSysJSONTokenizer.h"
#include "TestSupport.h"

namespace {

std::string Repeat(std::string_view part, std::size_t times) {
  std::string s;
  s.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) s.append(part);
  return s;
}

std::string Nested(std::string_view open, std::string_view close, std::size_t depth, std::string_view inner) {
  return Repeat(open, depth) + std::string(inner) + Repeat(close, depth);
}

// What each reader says about one text.
struct Verdicts {
  bool tokenizer = false;
  bool object = false;
  bool format = false;
  bool errorsRead = false;  // GetErrors read the answer as an object
};

Verdicts ReadWithEveryReader(const std::string& text) {
  Verdicts v;
  QelSysJSONTokenizer tz;
  const KorHRESULT t = QelSysJSON::Parse(tz, text.data(), text.size());
  EXPECT_TRUE(t >= 0 || t == KOR_E_INVALIDDATA) << std::hex << t;
  v.tokenizer = t >= 0;

  KorOmxJsonObject o;
  const KorHRESULT l = o.LoadFromString(KorOmxUTF8String(text));
  EXPECT_TRUE(l >= 0 || l == KOR_E_INVALIDDATA) << std::hex << l;
  v.object = l >= 0;

  KorUnicodeString formatted;
  v.format = KorOmxJsonFormat(KorUnicodeString(text.data(), text.size()), formatted) >= 0;

  auto* result = new KorDQSustainabilityWebserviceResult(KorUnicodeString(text.data(), text.size()));
  std::vector<KorOmxJsonObject> errors;
  v.errorsRead = result->GetErrors(errors) == KOR_E_FAIL;  // the code of an answer that is an object
  result->Release();
  KorPlatformTesting::ClearAssertions();  // an unreadable answer is reported; that is not under test here
  return v;
}

}  // namespace

class HostileJson : public PlatformTest {};

TEST_F(HostileJson, NestingPastTheBoundIsRefusedByEveryReader) {
  constexpr std::size_t kMillion = 1000000;
  const std::size_t bound = static_cast<std::size_t>(KorOmxJsonMaxDepth);
  struct Case {
    const char* name;
    std::string text;
    bool json;    // tokenizer and writer accept it
    bool object;  // the object model and GetErrors read it
  };
  const Case cases[] = {
      {"a million [", std::string(kMillion, '['), false, false},
      {"a million ]", std::string(kMillion, ']'), false, false},
      {"a million [ closed", Nested("[", "]", kMillion, ""), false, false},
      {"a million [ in a member", "{\"a\":" + std::string(kMillion, '[') + "}", false, false},
      {"a million objects", Nested("{\"a\":", "}", kMillion, "1"), false, false},
      {"a million arrays and objects", Repeat("[{\"a\":", kMillion / 2), false, false},
      {"arrays at the bound", Nested("[", "]", bound, ""), true, false},
      {"arrays past the bound", Nested("[", "]", bound + 1, ""), false, false},
      {"objects at the bound", Nested("{\"a\":", "}", bound, "1"), true, true},
      {"objects past the bound", Nested("{\"a\":", "}", bound + 1, "1"), false, false},
      {"an object around arrays at the bound", "{\"a\":" + Nested("[", "]", bound - 1, "") + "}", true, true},
      {"an object around arrays past the bound", "{\"a\":" + Nested("[", "]", bound, "") + "}", false, false},
      {"errors nested at the bound", "{\"errors\":[" + Nested("{\"e\":", "}", bound - 2, "1") + "]}", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdicts v = ReadWithEveryReader(c.text);
    EXPECT_EQ(v.tokenizer, c.json);
    EXPECT_EQ(v.format, c.json);
    EXPECT_EQ(v.object, c.object);
    EXPECT_EQ(v.errorsRead, c.object);
  }
}

TEST_F(HostileJson, AHundredMegabyteStringIsReadWholeOrRefusedWhole) {
  constexpr std::size_t kSize = 100u * 1024 * 1024;
  const std::string head = "{\"error\":{\"type\":\"Error\",\"message\":\"";
  const std::string tail = "\"}}";
  std::string text = head + std::string(kSize - 3, 'x') + "\xE2\x82\xAC" + tail;  // the string ends with a euro sign

  {
    QelSysJSONTokenizer tz;
    ASSERT_GE(QelSysJSON::Parse(tz, text.data(), text.size()), 0);
    const QelSysJSONToken message = tz.FindMember("error").FindMember("message");
    EXPECT_EQ(message.GetType(), QelSysJSON_String);
    EXPECT_EQ(message.GetRawLength(), kSize);
  }
  {
    KorOmxJsonObject o;
    ASSERT_GE(o.LoadFromString(KorOmxUTF8String(text)), 0);
    const KorUnicodeString message = o.OptJsonObject("error").OptString("message");
    EXPECT_EQ(message.GetLengthInByte(), static_cast<int>(kSize));
    EXPECT_EQ(message.GetLengthInChar(), static_cast<int>(kSize - 2));
  }
  {
    auto* result = new KorDQSustainabilityWebserviceResult(KorUnicodeString(text.data(), text.size()));
    std::vector<KorOmxJsonObject> errors;
    EXPECT_EQ(result->GetErrors(errors), KOR_E_FAIL);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].OptString("message").GetLengthInByte(), static_cast<int>(kSize));
    result->Release();
  }

  // One bad byte at the very end of the string, or no end at all: both byte readers refuse the
  // whole text, and neither reads past it. (What the string-taking readers make of such bytes
  // is the next tests' business; at this size it would only repeat them slowly.)
  const std::string damages[] = {
      "\xE2\x82\xFF" + tail,                         // an invalid UTF-8 byte
      "\xE2" + tail,                                 // a truncated sequence
      "\xE2\x82\xAC" + std::string(1, '\0') + tail,  // a raw zero byte
      "\xE2\x82\xAC\t" + tail,                       // a raw control character
      "\xE2\x82\xAC",                                // no closing quote
  };
  for (const std::string& end : damages) {
    SCOPED_TRACE(testing::Message() << "the text ends with " << testing::PrintToString(end));
    text.resize(head.size() + kSize - 3);
    text += end;
    QelSysJSONTokenizer tz;
    EXPECT_EQ(QelSysJSON::Parse(tz, text.data(), text.size()), KOR_E_INVALIDDATA);
    KorOmxJsonObject o;
    EXPECT_EQ(o.LoadFromString(KorOmxUTF8String(text)), KOR_E_INVALIDDATA);
  }
}

TEST_F(HostileJson, NumbersOfTenThousandDigits) {
  const std::string digits(10000, '7');
  struct Case {
    const char* name;
    std::string number;
    bool json;
  };
  const Case cases[] = {
      {"an integer", digits, true},
      {"a negative integer", "-" + digits, true},
      {"a fraction", "0." + digits, true},
      {"integer and fraction digits", digits + "." + digits, true},
      {"a large exponent brought back", digits + "e-9999", true},
      {"an exponent beyond any double", "1e" + digits, false},
      {"a leading zero", "0" + digits, false},
      {"a point without digits after it", digits + ".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "{\"n\":" + c.number + ",\"s\":\"after\"}";
    const Verdicts v = ReadWithEveryReader(text);
    EXPECT_EQ(v.tokenizer, c.json);
    EXPECT_EQ(v.object, c.json);
    EXPECT_EQ(v.format, c.json);
    EXPECT_EQ(v.errorsRead, c.json);
    if (!c.json) continue;

    QelSysJSONTokenizer tz;
    ASSERT_GE(QelSysJSON::Parse(tz, text.data(), text.size()), 0);
    EXPECT_EQ(tz.FindMember("n").GetType(), QelSysJSON_Number);
    EXPECT_EQ(std::string(tz.FindMember("n").GetRaw(), tz.FindMember("n").GetRawLength()), c.number);

    KorOmxJsonObject o;
    ASSERT_GE(o.LoadFromString(KorOmxUTF8String(text)), 0);
    EXPECT_EQ(o.GetJsonType("n"), KorOmxJsonType_Number);
    EXPECT_EQ(o.OptString("s"), "after");
    // Written out again, the value is still JSON, even where it overflowed a double.
    KorOmxJsonObject again;
    EXPECT_GE(again.LoadFromString(KorOmxUTF8String(o.ToString())), 0) << o.ToString().Utf8().substr(0, 80);
    KorUnicodeString formatted;
    ASSERT_GE(KorOmxJsonFormat(KorUnicodeString(text.c_str()), formatted), 0);
    QelSysJSONTokenizer reread;
    EXPECT_GE(QelSysJSON::Parse(reread, formatted), 0) << formatted.Utf8().substr(0, 80);
  }
}

// Numbers Boost's parser turns into values JSON cannot write: an infinity (too large for a
// double) and NaN (a zero with an exponent past 308). Written out, both are JSON again.
TEST_F(HostileJson, NumbersOutsideADoubleAreWrittenBackAsJson) {
  const std::string text = R"({"big":1e400,"small":-1e400,"zero":0e400,"nested":[0.0e9999,1e309],"s":"NaN Infinity"})";
  KorOmxJsonObject o;
  ASSERT_GE(o.LoadFromString(KorOmxUTF8String(text)), 0);
  const std::string written = o.ToString().Utf8();
  EXPECT_EQ(written, R"({"big":1e99999,"small":-1e99999,"zero":0E0,"nested":[0E0,1e99999],"s":"NaN Infinity"})");
  KorOmxJsonObject again;
  ASSERT_GE(again.LoadFromString(KorOmxUTF8String(written)), 0);
  EXPECT_EQ(again.ToString().Utf8(), written);

  KorUnicodeString formatted;
  KorOmxJsonFormatOptions oneLine;
  oneLine.indent = 0;
  ASSERT_GE(KorOmxJsonFormat(KorUnicodeString(text.c_str()), formatted, oneLine), 0);
  EXPECT_EQ(formatted.Utf8(),
            R"({"big":1e99999,"small":-1e99999,"zero":0.0,"nested":[0.0,1e99999],"s":"NaN Infinity"})");
}

TEST_F(HostileJson, ZeroBytesAndInvalidUtf8AnywhereAreRefused) {
  // The byte readers refuse each text. The readers that take a KorUnicodeString see it cut at
  // the zero byte or with U+FFFD in place of the bad bytes, which is JSON again in some cases.
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    bool repairedIsJson;
  };
  const Case cases[] = {
      {"zero byte before the text", "\0{}"s, false},
      {"zero byte between tokens", "{\"a\":\0\"b\"}"s, false},
      {"zero byte inside a number", "{\"a\":1\0002}"s, false},
      {"zero byte inside a name", "{\"a\0\":1}"s, false},
      {"zero byte inside a literal", "{\"a\":tr\0ue}"s, false},
      {"invalid byte in a name", "{\"\xFF\":1}", true},
      {"overlong form in a name", "{\"\xC0\xAF\":1}", true},
      {"surrogate in a name", "{\"\xED\xB0\x80\":1}", true},
      {"beyond U+10FFFF in a text", "{\"a\":\"\xF4\x90\x80\x80\"}", true},
      {"continuation byte outside strings", "\x80{}", false},
      {"invalid byte after the text", "{}\xFF", false},
      {"text ends inside a sequence", "{\"a\":\"\xF0\x9F\x98", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdicts v = ReadWithEveryReader(c.text);
    EXPECT_FALSE(v.tokenizer);
    EXPECT_FALSE(v.object);
    EXPECT_EQ(v.format, c.repairedIsJson);
    EXPECT_EQ(v.errorsRead, c.repairedIsJson);
  }
}

TEST_F(HostileJson, NamesRepeatedAHundredThousandTimes) {
  constexpr int kRepeats = 100000;
  std::string text = "{";
  for (int i = 0; i < kRepeats; ++i) text += "\"a\":\"v" + std::to_string(i) + "\",";
  text += "\"b\":\"end\"}";

  // The object model keeps one member per name (the last value, in the first place); the
  // tokenizer keeps every token and finds the first.
  KorOmxJsonObject o;
  ASSERT_GE(o.LoadFromString(KorOmxUTF8String(text)), 0);
  EXPECT_EQ(o.Size(), 2);
  EXPECT_EQ(o.OptString("a"), "v99999");
  KorOmxOSet<KorUnicodeString> keys;
  o.GetKeys(keys);
  ASSERT_EQ(keys.Size(), 2);
  EXPECT_EQ(*keys.begin(), "a");

  QelSysJSONTokenizer tz;
  ASSERT_GE(QelSysJSON::Parse(tz, text.data(), text.size()), 0);
  EXPECT_EQ(tz.Root().GetSize(), kRepeats + 1);
  EXPECT_EQ(tz.FindMember("a").ToString(false), "v0");
  EXPECT_EQ(tz.FindMember("b").ToString(false), "end");

  // An answer that names its error a hundred thousand times carries one error: the last.
  std::string answer = "{";
  for (int i = 0; i < kRepeats; ++i) answer += "\"error\":{\"type\":\"Error\",\"n\":\"" + std::to_string(i) + "\"},";
  answer += "\"status\":\"done\"}";
  auto* result = new KorDQSustainabilityWebserviceResult(KorUnicodeString(answer.c_str()));
  std::vector<KorOmxJsonObject> errors;
  EXPECT_EQ(result->GetErrors(errors), KOR_E_FAIL);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].OptString("n"), "99999");
  result->Release();
}
