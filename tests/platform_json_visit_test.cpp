// Reading and filling large JSON objects without a copy per member: KorOmxJsonObject's
// ForEachMember, ForEachMemberOf, PutStringIfAbsent and Reserve, KorOmxJsonMembers, and the KorUnicodeString /
// KorOmxUTF8String members that hand UTF-8 buffers on (IsValidUTF8, FromUTF8, ReleaseUtf8).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KorOmxJsonArray.h"
#include "KorOmxJsonFirstOf.h"
#include "KorOmxJsonMembers.h"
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
  ASSERT_GE(
      o.LoadFromString(KorOmxUTF8String(
          R"({"s":"text","n":1.5,"t":true,"z":null,"o":{"k":"v"},"a":["x"],"e":"","u":"a\u0000b","s2":"\u00e9"})")),
      0);
  const std::vector<Member> expected = {
      {"s", KorOmxJsonType_String, "text"},      {"n", KorOmxJsonType_Number, ""},
      {"t", KorOmxJsonType_Boolean, ""},         {"z", KorOmxJsonType_Null, ""},
      {"o", KorOmxJsonType_Object, ""},          {"a", KorOmxJsonType_Array, ""},
      {"e", KorOmxJsonType_String, ""},          {"u", KorOmxJsonType_String, "a\0b"s},  // stored bytes, zero kept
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
  EXPECT_GE(KorOmxJsonObject::ForEachMemberOf(
                KorOmxUTF8String(R"({"a":"1","b":"2","c":"3"})"), nullptr,
                [&](std::string_view, KorOmxJsonType, std::string_view) { return ++visits < 2; }),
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
      {"Carbon", "co2", KorOmxJsonType_Missing},   // added at the end
      {"Carbon", "other", KorOmxJsonType_String},  // kept as it was
      {"list", "y", KorOmxJsonType_Array},         // left alone
      {"n", "4", KorOmxJsonType_Number},
      {"", "", KorOmxJsonType_Missing},  // an empty name and text are members too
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
  const std::string raw[] = {"caf\xC3\xA9",
                             "bad\xFF"
                             "byte",
                             "cut\0here"s,
                             "\xE0\x80\xAF",
                             "\xED\xA0\x80",
                             "tail\xC3"};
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
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",  // valid
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",  // overlong, surrogate, too large
      "\xF5\x80\x80\x80",
      "\x80",
      "\xC3",
      "\xE2\x82",  // bad lead, lone, cut short
      "\xE2\x28\xA1",
      std::string(1, '\0'),
  };
  for (const std::string& piece : pieces) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string bytes = std::string(at, 'a') + piece + std::string(length - at, 'b');
        const bool kept = KorUnicodeString(bytes.data(), bytes.size()).Utf8() == bytes;
        ASSERT_EQ(KorUnicodeString::IsValidUTF8(bytes), kept)
            << "piece of " << piece.size() << " bytes at " << at << " in " << bytes.size();
      }
    }
  }
  EXPECT_TRUE(KorUnicodeString::IsValidUTF8(""));
  EXPECT_TRUE(KorUnicodeString::IsValidUTF8(std::string(1000, 'x')));
}

TEST_F(JsonVisit, FromUtf8MakesWhatTheConstructorsMake) {
  const std::string cases[] = {
      std::string(4096, 'a'),                                       // large and ASCII: the buffer is taken over
      "Caf\xC3\xA9 " + std::string(100, 'x') + "\xF0\x9F\x98\x80",  // large, valid, not ASCII
      "bad\xFF" + std::string(100, 'y'),                            // repaired
      "cut" + std::string(1, '\0') + std::string(100, 'z'),         // ends at the zero byte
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

// ---------------------------------------------------------------------------------------------
// KorOmxJsonMembers: the members of a text without the object, held to LoadFromString followed
// by ForEachMember: the same code and the same members, input by input.

// What KorOmxJsonMembers shows of `text`: its code and members.
Scan MembersOf(const std::string& text) {
  Scan s{};
  KorOmxJsonMembers members;
  s.code = members.Load(KorOmxUTF8String(text));
  s.count = members.Size();
  for (int i = 0; i < members.Size(); ++i)
    s.members.push_back({std::string(members.Name(i)), members.Type(i), std::string(members.Text(i))});
  return s;
}

// LoadFromString's verdict and the members it keeps, as ForEachMember shows them.
Scan LoadedOf(const std::string& text) {
  KorOmxJsonObject loaded;
  Scan s{};
  s.code = loaded.LoadFromString(KorOmxUTF8String(text));
  s.members = Visited(loaded);
  s.count = loaded.Size();
  return s;
}

void ExpectSameScan(const std::string& text) {
  const Scan expected = LoadedOf(text), got = MembersOf(text);
  EXPECT_EQ(got.code, expected.code);
  EXPECT_EQ(got.count, expected.count);
  EXPECT_EQ(got.members, expected.members);
}

std::string Deep(int depth) {
  return "{\"a\":1,\"deep\":" + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "}";
}

TEST_F(JsonVisit, MembersMatchLoadingForEveryKindOfText) {
  const std::string cases[] = {
      R"({"s":"text","n":-1.5e+3,"t":true,"f":false,"z":null,"o":{"k":["v",{"w":null}]},"a":[],"e":""})",
      R"({"k1":"One","k2":2,"k3":"Three","k1":"Again","k2":"Two"})",  // repeated names: last value, first place
      R"({"a":"1","\u0061":"2","\u0062":"3","b":4})",                 // the same names written two ways
      R"({"":"nameless","":"again"})",
      R"({"n\u0000ul":"a\u0000b","n":"c"})",
      R"({"esc":"q\"b\\s\/n\nt\tu\u00e9\ud83d\ude00"})",
      "{\"caf\xC3\xA9\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
      " \t\r\n{ \"a\" : \"b\" , \"c\" : [ 1 , 2 ] } \n",
      "{}",
      " { } ",
      "[]",
      R"(["a","b"])",
      R"("text")",
      "12",
      "null",
      "",
      R"({"a":1,})",
      R"({"a":1 "b":2})",
      R"({"a"1})",
      R"({,"a":1})",
      R"({"a":1}})",
      R"({"a":1} x)",
      R"({"a":[1,2})",
      R"({"a":{"b":1})",
      R"({"a":"x)",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":-})",
      R"({"a":1e})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800"})",
      R"({"a":"\ud800\u0041"})",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\xC0\xAF\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}",
      "{\"a\xFF\":1}",
      R"({"a":1e999999999999})",
      R"({"a":1e2147483648})",
      R"({"big":123456789012345678901234567890e-2147483600})",
      Deep(KorOmxJsonMaxDepth - 1),  // the object itself is one level
      Deep(KorOmxJsonMaxDepth),
      Large(),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 80)));
    ExpectSameScan(text);
  }
}

// Each byte that the string scanner must stop at, at every position of the blocks it reads
// eight or sixteen bytes at a time, in a name and in a text.
TEST_F(JsonVisit, MembersSeeEverySpecialByteWhereverItFalls) {
  const std::string pieces[] = {
      "\\\"", "\\\\", "\\n",  "\\u00e9", "\\ud83d\\ude00",    "\xC3\xA9", "\xF0\x9F\x98\x80", "\x1F",
      "\x7F", "\xFF", "\xC3", "\"",      std::string(1, '\0')};
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string inner = std::string(at, 'x') + piece + std::string(40 - at, 'y');
      for (const std::string& text : {"{\"" + inner + "\":\"v\",\"k\":1}", "{\"k\":\"" + inner + "\"}"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        ExpectSameScan(text);
      }
    }
  }
}

// Many members, with names repeated near and far, and written with escapes: the repeats are
// found however the names fall in the filter and the table behind it.
TEST_F(JsonVisit, MembersMergeRepeatedNamesInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 20000; ++i) {
    const int name = i % 7 == 3 ? i / 2 : i;  // every seventh repeats an earlier name
    text += (i ? ",\"m" : "\"m") + std::to_string(name) + "\":\"" + std::to_string(i) + "\"";
  }
  text += R"(,"\u006d5":"escaped","m5\u0000":"zero"})";
  ExpectSameScan(text);
  const Scan got = MembersOf(text);
  std::vector<Member> named;
  for (const Member& m : got.members)
    if (m.name == "m5" || m.name == "m1") named.push_back(m);
  EXPECT_EQ(named, (std::vector<Member>{{"m1", KorOmxJsonType_String, "3"}, {"m5", KorOmxJsonType_String, "escaped"}}));
}

TEST_F(JsonVisit, MembersMutatedTextsAgreeWithLoading) {
  const std::vector<std::string> seeds = {
      R"({"a":"x","b":[1,{"c":"d"}],"a":"y","\u0061":2,"e":-1.5e-3,"f":true,"g":null})",
      "{\"caf\xC3\xA9\":\"\xE2\x82\xAC\\u00e9\",\"n\":12345678901234567890,\"s\":\"\\\"\\\\\\/\"}",
      R"({"k":{"k":{"k":[[[]]]}},"k":"last"})",
  };
  const std::string alphabet =
      "{}[]:,\"\\/ \t\n0123456789-+.eEtrufalsnu\x01\xC3\xA9\xE2\x82\xAC\xED\xA0\xFF\x80"
      "Dd";
  std::mt19937 rng(20261223);  // fixed: a failure names an input that can be reproduced
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int accepted = 0;
  const int rounds = 30000;
  for (int round = 0; round < rounds; ++round) {
    std::string text = MutatedText(seeds[pick(seeds.size())], alphabet, rng);
    const Scan expected = LoadedOf(text), got = MembersOf(text);
    ASSERT_EQ(got.code, expected.code) << "round " << round << ", input: " << testing::PrintToString(text);
    ASSERT_EQ(got.members, expected.members) << "round " << round << ", input: " << testing::PrintToString(text);
    accepted += expected.code >= 0 ? 1 : 0;
  }
  // Both verdicts must have been exercised in quantity for the agreement to mean something.
  EXPECT_GT(accepted, rounds / 20);
  EXPECT_LT(accepted, rounds - rounds / 20);
}

TEST_F(JsonVisit, MembersTellWhetherAZeroByteWasWritten) {
  struct Case {
    std::string text;
    bool zero;
  };
  const Case cases[] = {
      {R"({"a":"b"})", false},
      {R"({"a\u0000":"b"})", true},
      {R"({"a":"b\u0000"})", true},
      {R"({"a":"\u0001\u00e9"})", false},
      {R"({"a":["\u0000"]})", false},  // only names and string values count
      {R"({"a\u0000":1,"a\u0000":2})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KorOmxJsonMembers members;
    ASSERT_GE(members.Load(KorOmxUTF8String(c.text)), 0);
    EXPECT_EQ(members.HoldsZeroByte(), c.zero);
  }
}

TEST_F(JsonVisit, MembersCanBeLoadedAgainAndMoved) {
  KorOmxJsonMembers members;
  EXPECT_EQ(members.Size(), 0);
  EXPECT_EQ(members.Name(0), "");
  EXPECT_EQ(members.Type(-1), KorOmxJsonType_Missing);
  ASSERT_GE(members.Load(KorOmxUTF8String(R"({"z\u0000":"1","b":"2"})")), 0);
  EXPECT_TRUE(members.HoldsZeroByte());
  ASSERT_GE(members.Load(KorOmxUTF8String(R"({"a":"short"})")), 0);  // a short text: moved, not shared
  EXPECT_FALSE(members.HoldsZeroByte());
  KorOmxJsonMembers moved(std::move(members));
  ASSERT_EQ(moved.Size(), 1);
  EXPECT_EQ(moved.Name(0), "a");
  EXPECT_EQ(moved.Text(0), "short");
  EXPECT_EQ(moved.Text(1), "");
  EXPECT_LT(moved.Load(KorOmxUTF8String(R"({"a":)")), 0);
  EXPECT_EQ(moved.Size(), 0);
}

// KorOmxJsonFirstOf against the plain answer (a map of each text to where it first stood), for
// lists where texts differ only in length or in one byte at every place, and for large lists
// where the filter marks many bits twice.
TEST_F(JsonVisit, FirstOfFindsWhereEachTextFirstStood) {
  auto plain = [](const std::vector<std::string>& texts) {
    std::map<std::string, std::uint32_t> seen;
    std::vector<std::uint32_t> first;
    for (std::size_t i = 0; i < texts.size(); ++i)
      first.push_back(seen.emplace(texts[i], static_cast<std::uint32_t>(i)).first->second);
    return first;
  };
  std::vector<std::string> lengths = {"",         "a",  "aa", "", "a", "abcdefg", "abcdefgh", "abcdefgh"s + '\0',
                                      "abcdefgh", "abc"};
  std::vector<std::string> bytes;
  const std::string base(23, 'k');
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::string t = base;
    t[at] = 'j';
    bytes.push_back(t);
    bytes.push_back(base);
  }
  for (std::size_t at = 0; at < base.size(); ++at) bytes.push_back(bytes[2 * at]);
  std::vector<std::string> large;
  for (int i = 0; i < 50000; ++i) large.push_back("text " + std::to_string(i % 7 == 0 ? i / 7 : i));
  std::vector<std::string> same(1000, "same");
  // Two different texts of the same hash: only the comparison of the texts tells them apart.
  std::vector<std::string> collision;
  std::unordered_map<std::uint32_t, std::string> byHash;
  for (int i = 0; i < 400000 && collision.empty(); ++i) {
    std::string t = "c" + std::to_string(i);
    const auto [at, added] = byHash.emplace(kor_omx_json_detail::HashOf(t), t);
    if (!added) collision = {at->second, t, at->second, t, "other"};
  }
  ASSERT_FALSE(collision.empty()) << "no two texts of the same hash found";
  const std::vector<std::vector<std::string>> cases = {{}, lengths, bytes, large, same, collision};
  for (const std::vector<std::string>& texts : cases) {
    SCOPED_TRACE(texts.size());
    EXPECT_EQ(KorOmxJsonFirstOf(texts.size(), [&](std::size_t i) { return std::string_view(texts[i]); }), plain(texts));
  }
}

}  // namespace
