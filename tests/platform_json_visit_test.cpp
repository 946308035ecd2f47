// Reading and filling large JSON objects without a copy per member: KorOmxJsonObject's
// ForEachMember, ForEachMemberOf, PutStringIfAbsent and Reserve, and the KorUnicodeString /
// KorOmxUTF8String members that hand UTF-8 buffers on (IsValidUTF8, FromUTF8, ReleaseUtf8).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorOmxJsonArray.h"
#include "KorOmxJsonObject.h"
#include "KorOmxUTF8String.h"
#include "KorUnicodeString.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;

struct Member {
  std::string name;
  KorOmxJsonType type;
  std::string text;
  bool operator==(const Member&) const = default;
};

std::vector<Member> Visited(const KorOmxJsonObject& o) {
  std::vector<Member> out;
  o.ForEachMember([&](std::string_view name, KorOmxJsonType type, std::string_view text) {
    out.push_back({std::string(name), type, std::string(text)});
    return true;
  });
  return out;
}

// What ForEachMemberOf reports: its code, the count handed to `start` (-1 when not called) and
// the members.
struct Scan {
  KorHRESULT code;
  int count = -1;
  std::vector<Member> members;
};

// Members enough, and one string long enough, to need more memory than one block of the
// scanner's arena holds.
std::string Large() {
  std::string text = "{\"long\":\"" + std::string(100000, 'x') + "\"";
  for (int i = 0; i < 5000; ++i) text += ",\"m" + std::to_string(i) + "\":" + (i % 3 ? "\"v\"" : "[1,{\"k\":\"v\"}]");
  return text + ",\"last\":\"end\"}";
}

Scan ScanOf(const std::string& text) {
  Scan s{};
  s.code = KorOmxJsonObject::ForEachMemberOf(
      KorOmxUTF8String(text), [&](int count) { s.count = count; },
      [&](std::string_view name, KorOmxJsonType type, std::string_view value) {
        s.members.push_back({std::string(name), type, std::string(value)});
        return true;
      });
  return s;
}

class JsonVisit : public PlatformTest {};

TEST_F(JsonVisit, MembersComeInDocumentOrderWithTypesAndTexts) {
  KorOmxJsonObject o;
  ASSERT_GE(o.LoadFromString(KorOmxUTF8String(
                R"({"s":"text","n":1.5,"t":true,"z":null,"o":{"k":"v"},"a":["x"],"e":"","u":"a\u0000b","s2":"\u00e9"})")),
            0);
  const std::vector<Member> expected = {
      {"s", KorOmxJsonType_String, "text"},     {"n", KorOmxJsonType_Number, ""},
      {"t", KorOmxJsonType_Boolean, ""},        {"z", KorOmxJsonType_Null, ""},
      {"o", KorOmxJsonType_Object, ""},         {"a", KorOmxJsonType_Array, ""},
      {"e", KorOmxJsonType_String, ""},         {"u", KorOmxJsonType_String, "a\0b"s},  // stored bytes, zero kept
      {"s2", KorOmxJsonType_String, "\xC3\xA9"},
  };
  EXPECT_EQ(Visited(o), expected);

  // The visitor ends the walk by returning false.
  std::vector<std::string> names;
  o.ForEachMember([&](std::string_view name, KorOmxJsonType, std::string_view) {
    names.emplace_back(name);
    return names.size() < 3;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"s", "n", "t"}));

  EXPECT_TRUE(Visited(KorOmxJsonObject()).empty());
}

// ForEachMemberOf must see exactly what LoadFromString followed by ForEachMember sees, with the
// same code, for every kind of text.
TEST_F(JsonVisit, ScanningATextMatchesLoadingItAndVisiting) {
  const std::string cases[] = {
      R"({"k1":"One","k2":2,"k3":"Three","k1":"Again"})",  // a repeated name: last value, first place
      R"({"":"nameless","n\u0000ul":"a\u0000b","\u00e9":"\ud83d\ude00"})",
      "{}",
      R"(["not","an","object"])",
      R"("text")",
      R"({"cut":)",
      "",
      "{\"bad\":\"\xFF\"}",  // invalid UTF-8 is refused by both
      R"({"a":1} {"b":2})",
      Large(),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    KorOmxJsonObject loaded;
    const KorHRESULT loadCode = loaded.LoadFromString(KorOmxUTF8String(text));
    const Scan scan = ScanOf(text);
    EXPECT_EQ(scan.code, loadCode);
    EXPECT_EQ(scan.members, Visited(loaded));
    EXPECT_EQ(scan.count, loadCode >= 0 ? loaded.Size() : -1);  // `start` only for an object
  }

  // Stopping early and leaving `start` out.
  int visits = 0;
  EXPECT_GE(KorOmxJsonObject::ForEachMemberOf(KorOmxUTF8String(R"({"a":"1","b":"2","c":"3"})"), nullptr,
                                              [&](std::string_view, KorOmxJsonType, std::string_view) {
                                                return ++visits < 2;
                                              }),
            0);
  EXPECT_EQ(visits, 2);
}

TEST_F(JsonVisit, PutStringIfAbsentAddsOnceAndReportsWhatItFound) {
  KorOmxJsonObject o;
  o.Reserve(8);
  EXPECT_TRUE(o.IsEmpty());  // room, not members
  ASSERT_GE(o.LoadFromString(KorOmxUTF8String(R"({"n":3,"list":["x"]})")), 0);

  struct Case {
    std::string key, text;
    KorOmxJsonType found;
  };
  const Case cases[] = {
      {"Carbon", "co2", KorOmxJsonType_Missing},     // added at the end
      {"Carbon", "other", KorOmxJsonType_String},    // kept as it was
      {"list", "y", KorOmxJsonType_Array},           // left alone
      {"n", "4", KorOmxJsonType_Number},
      {"", "", KorOmxJsonType_Missing},              // an empty name and text are members too
      {"", "again", KorOmxJsonType_String},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.text);
    EXPECT_EQ(o.PutStringIfAbsent(c.key, c.text), c.found);
  }
  EXPECT_EQ(Visited(o), (std::vector<Member>{{"n", KorOmxJsonType_Number, ""},
                                             {"list", KorOmxJsonType_Array, ""},
                                             {"Carbon", KorOmxJsonType_String, "co2"},
                                             {"", KorOmxJsonType_String, ""}}));
  EXPECT_EQ(o.OptJsonArray("list").Length(), 1);

  // The member found can be changed at once; it keeps its place.
  ASSERT_EQ(o.PutStringIfAbsent("Carbon", "co2e"), KorOmxJsonType_String);
  KorOmxJsonArray shared;
  shared.PutString("co2e");
  shared.PutString(o.OptString("Carbon"));
  EXPECT_GE(o.PutArray("Carbon", std::move(shared)), 0);
  EXPECT_GE(o.AppendString("Carbon", "ghg"), 0);
  EXPECT_EQ(o.ToString().Utf8(), R"({"n":3,"list":["x"],"Carbon":["co2e","co2","ghg"],"":""})");
}

// Views that are not clean UTF-8 are taken as KorUnicodeString takes them: ill-formed bytes
// become U+FFFD and the text ends at a zero byte; the member found or added is that one.
TEST_F(JsonVisit, PutStringIfAbsentRepairsTextsLikeTheStringClass) {
  const std::string raw[] = {"caf\xC3\xA9", "bad\xFF" "byte", "cut\0here"s, "\xE0\x80\xAF", "\xED\xA0\x80", "tail\xC3"};
  for (const std::string& key : raw) {
    for (const std::string& text : raw) {
      SCOPED_TRACE(key + " / " + text);
      const std::string cleanKey = KorUnicodeString(key).Utf8(), cleanText = KorUnicodeString(text).Utf8();
      KorOmxJsonObject o;
      EXPECT_EQ(o.PutStringIfAbsent(key, text), KorOmxJsonType_Missing);
      EXPECT_EQ(Visited(o), (std::vector<Member>{{cleanKey, KorOmxJsonType_String, cleanText}}));
      EXPECT_EQ(o.PutStringIfAbsent(cleanKey, "x"), KorOmxJsonType_String);  // the same member
      EXPECT_EQ(o.Size(), 1);
    }
  }
}

// IsValidUTF8 is true exactly when the string class would keep the bytes as they are. Bytes of
// every kind are placed at every offset of texts up to a few words long, so that each way through
// the check (four words at once, one word, the rest, a sequence across a word's end) is taken.
TEST_F(JsonVisit, ValidUtf8MeansTheStringKeepsTheBytes) {
  const std::string pieces[] = {
      "\xC3\xA9",          "\xE2\x82\xAC",     "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",  // valid
      "\xC0\xAF",          "\xE0\x80\xAF",     "\xED\xA0\x80",     "\xF4\x90\x80\x80",  // overlong, surrogate, too large
      "\xF5\x80\x80\x80",  "\x80",             "\xC3",             "\xE2\x82",          // bad lead, lone, cut short
      "\xE2\x28\xA1",      std::string(1, '\0'),
  };
  for (const std::string& piece : pieces) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string bytes = std::string(at, 'a') + piece + std::string(length - at, 'b');
        const bool kept = KorUnicodeString(bytes.data(), bytes.size()).Utf8() == bytes;
        ASSERT_EQ(KorUnicodeString::IsValidUTF8(bytes), kept) << "piece of " << piece.size() << " bytes at " << at
                                                               << " in " << bytes.size();
      }
    }
  }
  EXPECT_TRUE(KorUnicodeString::IsValidUTF8(""));
  EXPECT_TRUE(KorUnicodeString::IsValidUTF8(std::string(1000, 'x')));
}

TEST_F(JsonVisit, FromUtf8MakesWhatTheConstructorsMake) {
  const std::string cases[] = {
      std::string(4096, 'a'),                               // large and ASCII: the buffer is taken over
      "Caf\xC3\xA9 " + std::string(100, 'x') + "\xF0\x9F\x98\x80",  // large, valid, not ASCII
      "bad\xFF" + std::string(100, 'y'),                   // repaired
      "cut" + std::string(1, '\0') + std::string(100, 'z'),  // ends at the zero byte
      "",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(KorUnicodeString(bytes.data(), bytes.size()).Utf8());
    const KorUnicodeString expected(bytes.data(), bytes.size());
    std::string buffer = bytes;
    const char* const storage = buffer.data();
    const KorUnicodeString made = KorUnicodeString::FromUTF8(std::move(buffer));
    EXPECT_EQ(made, expected);
    EXPECT_EQ(made.GetLengthInChar(), expected.GetLengthInChar());
    EXPECT_EQ(made.GetLengthInByte(), expected.GetLengthInByte());
    for (int i : {0, 4, expected.GetLengthInChar() - 1}) EXPECT_EQ(made[i].Value(), expected[i].Value()) << i;
    EXPECT_EQ(made.SearchSubString("x"), expected.SearchSubString("x"));
    if (KorUnicodeString::IsValidUTF8(bytes) && bytes.size() > 64) {
      EXPECT_EQ(made.Utf8().data(), storage);
    }
  }
}

TEST_F(JsonVisit, ReleasedBytesMoveOnAndLeaveAnEmptyString) {
  KorUnicodeString text("{\"k\":\"Caf\xC3\xA9 " + std::string(200, 'x') + "\"}");
  const char* const storage = text.Utf8().data();
  (void)text[3];  // builds the character index, which must go with the bytes
  const KorOmxUTF8String utf8(std::move(text));
  EXPECT_EQ(utf8.str().data(), storage);
  EXPECT_EQ(utf8.Length(), 214u);
  EXPECT_TRUE(text.IsEmpty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(text.GetLengthInChar(), 0);
  EXPECT_EQ(text[0].Value(), char32_t{0});
  text += "again";
  EXPECT_EQ(text, "again");

  KorOmxJsonObject o;
  EXPECT_GE(o.LoadFromString(utf8), 0);
  EXPECT_EQ(o.OptString("k").GetLengthInChar(), 205);

  // A copy, not a move, for a string that is still used.
  const KorUnicodeString kept("{}");
  EXPECT_EQ(KorOmxUTF8String(kept).str(), "{}");
  EXPECT_EQ(kept, "{}");
}

}  // namespace
