// KorOmxJsonObjectBuilder: an object of text and text-array members made in one go must be the
// object that Puts one at a time would make (order, repeated names, texts repaired as the
// string class repairs them), and calls out of turn must not make a half-built object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorOmxJsonArray.h"
#include "KorOmxJsonObject.h"
#include "KorOmxJsonObjectBuilder.h"
#include "KorUnicodeString.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;

// One member to add: a text, or (array) the texts of an array.
struct Added {
  std::string name;
  // A plain text reads only texts[0], so it needs at least one entry here; an array may have none.
  std::vector<std::string> texts;
  bool array = false;
};

// The object made member by member with the model's plain operations.
KorOmxJsonObject ByPuts(const std::vector<Added>& members) {
  KorOmxJsonObject o;
  for (const Added& m : members) {
    // Passing the length hands over every byte, those after a zero byte too, so the string class
    // itself decides how a name or text is cut or repaired.
    const KorUnicodeString name(m.name.data(), m.name.size());
    if (!m.array) {
      o.PutString(name, KorUnicodeString(m.texts[0].data(), m.texts[0].size()));
      continue;
    }
    KorOmxJsonArray a;
    for (const std::string& t : m.texts) a.PutString(KorUnicodeString(t.data(), t.size()));
    o.PutArray(name, a);
  }
  return o;
}

// Feeds the members to a builder in order and returns what Finish returns. The calls before it are
// not checked one by one, because a call out of turn shows up as a failure of Finish.
KorHRESULT Build(const std::vector<Added>& members, KorOmxJsonObject& o, std::size_t values = 0,
                 KorOmxJsonObjectBuilder::Texts texts = KorOmxJsonObjectBuilder::Texts::Repair) {
  KorOmxJsonObjectBuilder b(values, texts);
  for (const Added& m : members) {
    if (!m.array) {
      b.AddString(m.name, m.texts[0]);
      continue;
    }
    b.BeginArray(m.name);
    for (const std::string& t : m.texts) b.AddText(t);
    // Needed for an empty array too: Finish fails with KOR_E_UNEXPECTED while an array is open.
    b.EndArray();
  }
  return b.Finish(o);
}

class JsonBuilder : public PlatformTest {};

TEST_F(JsonBuilder, MakesWhatPutsMake) {
  struct Case {
    const char* name;
    std::vector<Added> members;
    bool clean = true;  // well-formed UTF-8 without zero bytes: taking the texts unchecked is the same
  };
  std::vector<Added> many;
  // Every ninth member is an array: i = 4, 13, 22 and so on. For i = 13 it holds "k13", "k12" and
  // "z", so "z" repeats across all the arrays while the other texts differ.
  for (int i = 0; i < 5000; ++i) {
    if (i % 9 == 4) {
      many.push_back(
          {"shared " + std::to_string(i), {"k" + std::to_string(i), "k" + std::to_string(i - 1), "z"}, true});
    } else {
      many.push_back({"text " + std::to_string(i), {"key " + std::to_string(i)}});
    }
  }
  // 17 % 9 is 8, so member 17 is a text and this name does repeat: its value becomes "again" in
  // the old place, and no member is added at the end.
  many.push_back({"text 17", {"again"}});  // a repeated name far from the first
  // Expected values are not written out, since ByPuts supplies them. In the zero byte row
  // "cut\0here" is cut to "cut", so the next member repeats that name and its value "after" wins.
  const Case cases[] = {
      {"texts and arrays in order",
       {{"b", {"1"}}, {"a", {"2", "3"}, true}, {"", {""}}, {"c", {}, true}, {"d", {"x"}, true}}},
      {"a repeated name keeps its first place and takes the last value",
       {{"a", {"1"}}, {"b", {"2"}}, {"a", {"3", "4"}, true}}},
      {"texts beyond ASCII", {{"caf\xC3\xA9", {"\xF0\x9F\x98\x80"}}, {"\xE2\x82\xAC", {"a", "\xC3\xA9"}, true}}},
      {"bytes that are not UTF-8 are repaired", {{"bad\xFF", {"x\xC3"}}, {"k", {"\xED\xA0\x80", "ok"}, true}}, false},
      {"a zero byte ends a name or a text",
       {{"cut\0here"s, {"v\0w"s}}, {"cut", {"after"}}, {"a", {"\0"s, "b"}, true}},
       false},
      {"long texts are checked to their last byte",
       {{"a long name of plain text\xFF", {"and a long text, valid: caf\xC3\xA9"}},
        {"another long name \0 cut", {"a long text that ends in a cut sequence \xE2\x82"}},
        {"a name of exactly 16 bytes", {"sixteen bytes!!\x80", "and one of twenty-four \x01"}, true}},
       false},
      {"no members", {}},
      {"many members", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The room asked for must not change the result. With five members the three values are 0, 3
    // and 23.
    for (std::size_t values :
         {std::size_t{0}, std::size_t{3}, 3 * c.members.size() + 8}) {  // room: none, short, enough
      SCOPED_TRACE(values);
      KorOmxJsonObject built;
      ASSERT_GE(Build(c.members, built, values), 0);
      // Comparing the serialized text checks order, names, kinds and values at once.
      EXPECT_EQ(built.ToString().Utf8(), ByPuts(c.members).ToString().Utf8());
      if (!c.clean) continue;
      KorOmxJsonObject unchecked;
      ASSERT_GE(Build(c.members, unchecked, values, KorOmxJsonObjectBuilder::Texts::Clean), 0);
      // The repaired object already matched ByPuts, so a match here ties the unchecked one to it
      // as well.
      EXPECT_EQ(unchecked.ToString().Utf8(), built.ToString().Utf8());
    }
  }
}

TEST_F(JsonBuilder, TheObjectMadeIsAnOrdinaryObject) {
  KorOmxJsonObject o;
  ASSERT_GE(o.LoadFromString(KorOmxUTF8String(R"({"old":1})")), 0);
  ASSERT_GE(Build({{"Carbon", {"co2"}}, {"Water", {"h2o", "w"}, true}}, o), 0);  // replaces what was there
  EXPECT_FALSE(o.Has("old"));
  EXPECT_EQ(o.GetJsonType("Carbon"), KorOmxJsonType_String);
  EXPECT_EQ(o.GetJsonType("Water"), KorOmxJsonType_Array);
  EXPECT_GE(o.AppendString("Water", "aq"), 0);
  EXPECT_GE(o.PutString("Air", "n2"), 0);
  // The copy must keep its members after the object it came from is replaced.
  const KorOmxJsonObject copy = o;
  o = KorOmxJsonObject();
  EXPECT_EQ(copy.ToString().Utf8(), R"({"Carbon":"co2","Water":["h2o","w","aq"],"Air":"n2"})");
  // Positions count from 1: "aq" is the third of three texts.
  EXPECT_EQ(copy.OptJsonArray("Water").OptGetString(3), "aq");
}

TEST_F(JsonBuilder, CallsOutOfTurnFailAndLeaveTheObjectAlone) {
  struct Case {
    const char* name;
    void (*calls)(KorOmxJsonObjectBuilder&);
  };
  const Case cases[] = {
      {"a text outside an array", [](KorOmxJsonObjectBuilder& b) { b.AddText("x"); }},
      {"an array ended that was not begun", [](KorOmxJsonObjectBuilder& b) { b.EndArray(); }},
      {"a member inside an array",
       [](KorOmxJsonObjectBuilder& b) {
         b.BeginArray("a");
         // The array is still closed properly after this, so Finish can fail only if the builder
         // remembers the earlier wrong call.
         b.AddString("b", "c");
         b.EndArray();
       }},
      {"an array inside an array",
       [](KorOmxJsonObjectBuilder& b) {
         b.BeginArray("a");
         b.BeginArray("b");
         b.EndArray();
       }},
      {"an array left open",
       [](KorOmxJsonObjectBuilder& b) {
         b.AddString("a", "b");
         b.BeginArray("c");
         // Each call here is in turn; only Finish can tell that the array was never ended.
         b.AddText("d");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorOmxJsonObject o;
    // A known member beforehand shows whether a failed Finish touched the object.
    ASSERT_GE(o.LoadFromString(KorOmxUTF8String(R"({"kept":"yes"})")), 0);
    KorOmxJsonObjectBuilder b(16);
    c.calls(b);
    EXPECT_EQ(b.Finish(o), KOR_E_UNEXPECTED);
    EXPECT_EQ(o.ToString().Utf8(), R"({"kept":"yes"})");

    // The builder starts afresh after Finish.
    b.AddString("next", "one");
    // Neither the error nor members added before the failed Finish may carry over, and success
    // replaces "kept".
    ASSERT_GE(b.Finish(o), 0);
    EXPECT_EQ(o.ToString().Utf8(), R"({"next":"one"})");
  }
}

}  // namespace
