// The platform's JSON object model: KorOmxJsonObject, KorOmxJsonArray, KorOmxKeyString.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "KorOmxJsonArray.h"
#include "KorOmxJsonObject.h"
#include "KorOmxKeyString.h"
#include "KorOmxOSet.h"
#include "KorOmxUTF8String.h"
#include "TestSupport.h"

namespace {

// A failed load is recorded but does not stop the test, which goes on with whatever object the
// load left.
KorOmxJsonObject Load(const std::string& text) {
  KorOmxJsonObject o;
  EXPECT_GE(o.LoadFromString(KorOmxUTF8String(text)), 0) << text;
  return o;
}

// Copies the names in the order in which the set yields them, so a comparison with a vector checks
// order as well as content.
std::vector<std::string> Keys(const KorOmxJsonObject& o) {
  KorOmxOSet<KorUnicodeString> keys;
  o.GetKeys(keys);
  std::vector<std::string> out;
  for (const KorUnicodeString& k : keys) out.push_back(k.Utf8());
  return out;
}

// Repeats the opening text, then the inner value, then the closing text: Nested("[", "]", 2) gives
// "[[1]]". Any object wrapped around the result adds one more level.
std::string Nested(const std::string& open, const std::string& close, int depth, const std::string& inner = "1") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// One document with each JSON type, plus the empty string "e", whose successful read looks the
// same as the fallback for a missing member.
const char* const kEveryType =
    R"({"s":"text","n":12.5,"i":-3,"t":true,"f":false,"z":null,"o":{"k":"v"},"a":["x",{"y":1},2],"e":""})";

}  // namespace

// The fixtures add nothing to PlatformTest; they group the tests under separate suite names.
class JsonObjectLoad : public PlatformTest {};
class JsonObjectRead : public PlatformTest {};
class JsonObjectKeys : public PlatformTest {};
class JsonObjectPut : public PlatformTest {};
class JsonObjectValue : public PlatformTest {};
class JsonArray : public PlatformTest {};
class JsonKeyString : public PlatformTest {};

TEST_F(JsonObjectLoad, AcceptsOnlyObjectsAndEmptiesOnFailure) {
  struct Case {
    std::string text;
    bool ok;
    int size;
  };
  // Rejected texts have size 0 because a failed load must leave the object empty. The texts with
  // zero bytes pass an explicit length, since a plain literal would end at the first zero.
  const Case cases[] = {
      {R"({"a":"1","b":{"c":[1,2]}})", true, 2},
      {" \t\r\n{}\n ", true, 0},
      {R"({"a":1,"a":2})", true, 1},  // duplicate names: one member
      {"[]", false, 0},
      {R"("text")", false, 0},
      {"42", false, 0},
      {"null", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"{", false, 0},
      {R"({"a":1,})", false, 0},         // trailing comma
      {R"({"a":1} // note)", false, 0},  // comment
      {"{/* c */}", false, 0},
      {R"({'a':1})", false, 0},
      {R"({"a":1} {"b":2})", false, 0},  // trailing data
      {R"({"a":01})", false, 0},
      {R"({"a":NaN})", false, 0},
      {"{\"a\":\"\xC3\x28\"}", false, 0},               // invalid UTF-8
      {"{\"a\":\"\xED\xA0\x80\"}", false, 0},           // surrogate encoded in UTF-8
      {"{\"a\":\"\xC0\xAF\"}", false, 0},               // overlong
      {std::string("{\"a\":\"x\0y\"}", 11), false, 0},  // zero byte in a string
      {std::string("{}\0", 3), false, 0},               // zero byte after the object
      {R"({"a":"\uD800"})", false, 0},                  // lone surrogate escape
      {"{\"a\":\"tab\there\"}", false, 0},              // raw control character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << c.text);
    // The object starts with a member so that a load that fails without clearing it, or succeeds
    // by merging into it, is caught by the check for "before".
    KorOmxJsonObject o = Load(R"({"before":"x"})");
    const KorHRESULT rc = o.LoadFromString(KorOmxUTF8String(c.text));
    EXPECT_EQ(rc >= 0, c.ok) << std::hex << rc;
    EXPECT_EQ(o.Size(), c.size);
    EXPECT_EQ(o.IsEmpty(), c.size == 0);
    EXPECT_FALSE(o.Has("before"));
    if (!c.ok) {
      EXPECT_EQ(rc, KOR_E_INVALIDDATA);
    }
  }
}

TEST_F(JsonObjectLoad, HostileInputIsRejectedOrReadWithoutHarm) {
  KorOmxJsonObject o;
  // A million open brackets: refused at the depth bound, long before the stack is in danger.
  EXPECT_EQ(o.LoadFromString(KorOmxUTF8String(std::string(1000000, '['))), KOR_E_INVALIDDATA);
  // The same flood of brackets placed under a member, so the bound must also hold for values
  // inside the object.
  EXPECT_EQ(o.LoadFromString(KorOmxUTF8String("{\"a\":" + std::string(1000000, '[') + "}")), KOR_E_INVALIDDATA);

  // The depth bound counts the object itself: 512 levels load, 513 do not.
  EXPECT_GE(o.LoadFromString(KorOmxUTF8String("{\"a\":" + Nested("[", "]", KorOmxJsonMaxDepth - 1) + "}")), 0);
  EXPECT_EQ(o.GetJsonType("a"), KorOmxJsonType_Array);
  {
    KorOmxJsonObject copy(o);  // deep copy and destruction of the deepest accepted value
    EXPECT_EQ(copy.Size(), 1);
  }
  EXPECT_EQ(o.LoadFromString(KorOmxUTF8String("{\"a\":" + Nested("[", "]", KorOmxJsonMaxDepth) + "}")),
            KOR_E_INVALIDDATA);
  // Objects nested in objects count towards the same bound: this text has one level more than
  // KorOmxJsonMaxDepth, without an outer wrapper.
  EXPECT_EQ(o.LoadFromString(KorOmxUTF8String(Nested("{\"k\":", "}", KorOmxJsonMaxDepth + 1))), KOR_E_INVALIDDATA);

  // A 10,000-digit number is a number (its value overflows to infinity; it is not read here).
  ASSERT_GE(o.LoadFromString(KorOmxUTF8String("{\"n\":" + std::string(10000, '7') + ",\"s\":\"ok\"}")), 0);
  EXPECT_EQ(o.GetJsonType("n"), KorOmxJsonType_Number);
  // Reading the member after the long number shows that parsing went on past it correctly.
  EXPECT_EQ(o.OptString("s"), "ok");
}

TEST_F(JsonObjectRead, GettersFillOnlyOnTheRightType) {
  // The object is const, so these reads have to work without changing it through a non-const
  // method.
  const KorOmxJsonObject o = Load(kEveryType);
  struct Case {
    const char* key;
    KorOmxJsonType type;
  };
  const Case cases[] = {
      {"s", KorOmxJsonType_String},        {"n", KorOmxJsonType_Number},  {"i", KorOmxJsonType_Number},
      {"t", KorOmxJsonType_Boolean},       {"f", KorOmxJsonType_Boolean}, {"z", KorOmxJsonType_Null},
      {"o", KorOmxJsonType_Object},        {"a", KorOmxJsonType_Array},   {"e", KorOmxJsonType_String},
      {"missing", KorOmxJsonType_Missing}, {"S", KorOmxJsonType_Missing},  // names are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(o.GetJsonType(c.key), c.type);
    EXPECT_EQ(o.Has(c.key), c.type != KorOmxJsonType_Missing);

    // The three outputs are filled with a marker before the call. A getter that fails must leave
    // the marker in place, and one that clears its output first would be caught below.
    KorUnicodeString text("untouched");
    const KorHRESULT rcString = o.GetString(c.key, text);
    KorOmxJsonObject object = Load(R"({"sentinel":"1"})");
    const KorHRESULT rcObject = o.GetJsonObject(c.key, object);
    KorOmxJsonArray array;
    array.PutString("sentinel");
    const KorHRESULT rcArray = o.GetJsonArray(c.key, array);

    // Success must match the stored type exactly: a number is not turned into text, and null is
    // neither an empty string nor an empty object.
    EXPECT_EQ(rcString >= 0, c.type == KorOmxJsonType_String);
    EXPECT_EQ(rcObject >= 0, c.type == KorOmxJsonType_Object);
    EXPECT_EQ(rcArray >= 0, c.type == KorOmxJsonType_Array);
    if (c.type != KorOmxJsonType_String) {
      EXPECT_EQ(text, "untouched");
      // The Opt forms report no error; a wrong type or a missing name gives an empty value.
      EXPECT_EQ(o.OptString(c.key), "");
    }
    if (c.type != KorOmxJsonType_Object) {
      EXPECT_TRUE(object.Has("sentinel"));
      EXPECT_TRUE(o.OptJsonObject(c.key).IsEmpty());
    }
    if (c.type != KorOmxJsonType_Array) {
      // Length 1 means that the marker element is still there.
      EXPECT_EQ(array.Length(), 1);
      EXPECT_EQ(o.OptJsonArray(c.key).Length(), 0);
    }
  }

  KorUnicodeString text;
  EXPECT_GE(o.GetString("s", text), 0);
  EXPECT_EQ(text, "text");
  // This empty result is the member's real value. To tell it from a missing member, a caller needs
  // the code of GetString or the result of GetJsonType.
  EXPECT_EQ(o.OptString("e"), "");
  KorOmxJsonObject inner;
  ASSERT_GE(o.GetJsonObject("o", inner), 0);
  EXPECT_EQ(inner.Size(), 1);
  EXPECT_EQ(inner.OptString("k"), "v");
  EXPECT_EQ(o.OptJsonObject("o").OptString("k"), "v");
  EXPECT_EQ(o.OptJsonArray("a").Length(), 3);
}

TEST_F(JsonObjectRead, TextIsUnescapedUtf8AndKeysMayBeUnicode) {
  const KorOmxJsonObject o = Load(R"({"t":"a\"b\\c\/d\n\u00e9\ud83d\ude00","caf\u00e9":"x","z\u0000":"cut"})");
  EXPECT_EQ(o.OptString("t").Utf8(), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(o.OptString(KorUnicodeString("caf\xC3\xA9")), "x");
  // The length 2 keeps the zero byte in the std::string; built from the literal alone, it would
  // stop after "z".
  EXPECT_EQ(o.OptString(KorOmxKeyString(std::string("z\0", 2))), "cut");
}

TEST_F(JsonObjectKeys, DocumentOrderDuplicatesAndPuts) {
  KorOmxJsonObject o = Load(R"({"zeta":1,"alpha":2,"mid":3,"alpha":"last"})");
  // A repeated name keeps its first place and its last value.
  EXPECT_EQ(Keys(o), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(o.OptString("alpha"), "last");

  EXPECT_GE(o.PutString("new", "n"), 0);
  EXPECT_GE(o.PutString("zeta", "replaced"), 0);  // replaces in place
  EXPECT_EQ(Keys(o), (std::vector<std::string>{"zeta", "alpha", "mid", "new"}));
  EXPECT_EQ(o.OptString("zeta"), "replaced");
  // The member was the number 1 when loaded, so replacing it changes its type along with its value
  // while its place stays the same.
  EXPECT_EQ(o.GetJsonType("zeta"), KorOmxJsonType_String);

  // GetKeys replaces what the set held.
  KorOmxOSet<KorUnicodeString> keys;
  keys.Insert("stale");
  o.GetKeys(keys);
  EXPECT_FALSE(keys.Contains("stale"));
  EXPECT_EQ(keys.Size(), 4);
}

TEST_F(JsonObjectPut, ArraysReplaceMembersAndAreCopiedOrMoved) {
  // The inversion of GetMetricNLS: a string member becomes an array, which then grows.
  KorOmxJsonObject inverted;
  inverted.PutString("Carbon", "co2");
  ASSERT_EQ(inverted.GetJsonType("Carbon"), KorOmxJsonType_String);
  KorOmxJsonArray shared;
  shared.PutString("co2e");
  // The old string has to be read before PutArray replaces the member; afterwards OptString would
  // find an array and give "".
  shared.PutString(inverted.OptString("Carbon"));
  EXPECT_GE(inverted.PutArray("Carbon", shared), 0);
  EXPECT_EQ(inverted.GetJsonType("Carbon"), KorOmxJsonType_Array);
  shared.PutString("after");  // the member holds a copy
  KorOmxJsonArray stored;
  ASSERT_GE(inverted.GetJsonArray("Carbon", stored), 0);
  ASSERT_EQ(stored.Length(), 2);
  EXPECT_EQ(stored.OptGetString(1), "co2e");
  EXPECT_EQ(stored.OptGetString(2), "co2");
  stored.PutString("ghg");
  // The array goes in by move this time, which leaves the local one empty; its text is checked at
  // the end of the test.
  EXPECT_GE(inverted.PutArray("Carbon", std::move(stored)), 0);
  EXPECT_EQ(inverted.OptJsonArray("Carbon").Length(), 3);
  // Both puts used the existing name, so the object still has one member.
  EXPECT_EQ(inverted.Size(), 1);

  // An array taken from the object itself can be put back under another name.
  EXPECT_GE(inverted.PutArray("Copy", inverted.OptJsonArray("Carbon")), 0);
  EXPECT_EQ(inverted.OptJsonArray("Copy").OptGetString(3), "ghg");

  // Serialized text is JSON that reads back to the same members.
  const boost::json::value back = boost::json::parse(inverted.ToString().Utf8());
  // Parsed values are compared instead of text, so spacing in the serialized form does not matter.
  EXPECT_EQ(back, boost::json::parse(R"({"Carbon":["co2e","co2","ghg"],"Copy":["co2e","co2","ghg"]})"));
  EXPECT_EQ(boost::json::parse(stored.ToString().Utf8()), boost::json::parse("[]"));  // moved from
}

TEST_F(JsonObjectValue, CopiesAreDeepAndMovedFromObjectsStayUsable) {
  KorOmxJsonObject original = Load(R"({"a":"1","o":{"k":"v"},"l":["x"]})");
  KorOmxJsonObject copy(original);
  // One change replaces a member and the other adds one; neither may show up in the original.
  copy.PutString("a", "changed");
  copy.PutString("b", "added");
  EXPECT_EQ(original.OptString("a"), "1");
  EXPECT_FALSE(original.Has("b"));

  KorOmxJsonObject assigned;
  assigned = original;
  // The source is changed after the assignment, the reverse of the copy test above: here the
  // assigned object must stay as it was.
  original.PutString("a", "later");
  EXPECT_EQ(assigned.OptString("a"), "1");

  // An object taken out of another is its own.
  KorOmxJsonObject inner;
  ASSERT_GE(original.GetJsonObject("o", inner), 0);
  inner.PutString("k", "other");
  EXPECT_EQ(original.OptJsonObject("o").OptString("k"), "v");

  // Getting a member into the object that holds it.
  ASSERT_GE(original.GetJsonObject("o", original), 0);
  // Source and target are the same object, so the member's value must outlive the clearing of the
  // object that held it. What remains is {"k":"v"}, and "a", "b" or "l" are gone.
  EXPECT_EQ(Keys(original), (std::vector<std::string>{"k"}));

  KorOmxJsonObject moved(std::move(assigned));
  EXPECT_EQ(moved.OptString("a"), "1");
  EXPECT_TRUE(assigned.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from reads as empty
  EXPECT_EQ(assigned.Size(), 0);
  EXPECT_FALSE(assigned.Has("a"));
  EXPECT_EQ(assigned.ToString(), "{}");
  // A moved-from object must accept new members, not merely read as empty.
  assigned.PutString("again", "yes");
  EXPECT_EQ(assigned.OptString("again"), "yes");

  KorOmxJsonArray list = moved.OptJsonArray("l");
  KorOmxJsonArray listCopy(list);
  listCopy.PutString("y");
  EXPECT_EQ(list.Length(), 1);
  KorOmxJsonArray listMoved(std::move(list));
  EXPECT_EQ(list.Length(), 0);  // NOLINT(bugprone-use-after-move)
  // Position 1 of the emptied array is out of range and gives "" like any other failed read.
  EXPECT_EQ(list.OptGetString(1), "");
  list.PutString("fresh");
  EXPECT_EQ(list.OptGetString(1), "fresh");
  EXPECT_EQ(listMoved.OptGetString(1), "x");
}

TEST_F(JsonArray, PositionsCountFromOneAndOutputsStayOnFailure) {
  // The array is wrapped in an object because LoadFromString refuses a bare array. It outlives the
  // temporary object it was taken from, so it must hold its own data.
  const KorOmxJsonArray a = Load(R"({"a":[{"k":"first"},"text",3,{},null,["n"]]})").OptJsonArray("a");
  ASSERT_EQ(a.Length(), 6);
  struct Case {
    int position;
    bool object;
    bool string;
  };
  // Positions -1, 0, 7 and 1 << 30 lie outside the six elements. Position 4 is an empty object and
  // must still succeed, which the return code shows and an emptiness test would not.
  const Case cases[] = {{-1, false, false}, {0, false, false},      {1, true, false},  {2, false, true},
                        {3, false, false},  {4, true, false},       {5, false, false}, {6, false, false},
                        {7, false, false},  {1 << 30, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    KorOmxJsonObject object = Load(R"({"sentinel":"1"})");
    EXPECT_EQ(a.GetJsonObject(c.position, object) >= 0, c.object);
    EXPECT_EQ(object.Has("sentinel"), !c.object);
    KorUnicodeString text("untouched");
    EXPECT_EQ(a.GetString(c.position, text) >= 0, c.string);
    EXPECT_EQ(text == "untouched", !c.string);
    // This equivalence holds because the one string in the array is not empty; an empty string
    // element would also give an empty result.
    EXPECT_EQ(a.OptGetString(c.position).IsEmpty(), !c.string);
  }
  KorOmxJsonObject first;
  ASSERT_GE(a.GetJsonObject(1, first), 0);
  EXPECT_EQ(first.OptString("k"), "first");
  EXPECT_EQ(a.OptGetString(2), "text");

  KorOmxJsonArray built;
  built.PutString("one");
  // An empty string is an element like the others and counts towards the length.
  built.PutString("");
  built.PutString("th\"ree");
  EXPECT_EQ(built.Length(), 3);
  EXPECT_EQ(built.OptGetString(3), "th\"ree");
  EXPECT_EQ(boost::json::parse(built.ToString().Utf8()), boost::json::parse(R"(["one","","th\"ree"])"));
}

TEST_F(JsonKeyString, PutInternsNames) {
  const char* a = KorOmxKeyString::put("errors");
  // The name is assembled at run time, so equal pointers come from the interning and not from the
  // compiler merging equal literals. The temporary string dies at the end of this statement, so
  // the result must not point into it.
  const char* b = KorOmxKeyString::put(std::string("err").append("ors").c_str());
  const char* c = KorOmxKeyString::put("error");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_STREQ(a, "errors");
  // A null name is interned as the empty string, so the result can be used as a C string without a
  // check.
  EXPECT_STREQ(KorOmxKeyString::put(nullptr), "");
  const KorOmxJsonObject o = Load(R"({"errors":[{}],"error":{}})");
  EXPECT_EQ(o.GetJsonType(KorOmxKeyString::put("errors")), KorOmxJsonType_Array);
  EXPECT_EQ(o.GetJsonType(KorOmxKeyString::put("error")), KorOmxJsonType_Object);
}

class JsonKeySet : public PlatformTest {};

TEST_F(JsonKeySet, KeepsFirstInsertionOrderAndAnswersMembership) {
  KorOmxOSet<KorUnicodeString> set;
  EXPECT_TRUE(set.IsEmpty());
  EXPECT_FALSE(set.Contains("a"));
  EXPECT_TRUE(set.Insert("b"));
  EXPECT_TRUE(set.Insert(KorUnicodeString("a")));
  const KorUnicodeString again("b");
  EXPECT_FALSE(set.Insert(again));
  // The argument lives inside the set, so an insertion that moved its storage before reading the
  // argument would read freed memory.
  EXPECT_FALSE(set.Insert(set[1]));  // an element of the set itself
  ASSERT_EQ(set.Size(), 2);
  EXPECT_EQ(set[0], "b");
  EXPECT_EQ(set[1], "a");

  KorOmxOSet<KorUnicodeString> copy = set;
  copy.Insert("c");
  EXPECT_FALSE(set.Contains("c"));
  KorOmxOSet<KorUnicodeString> moved = std::move(copy);
  // Membership has to work after the move, not just the order of the elements.
  EXPECT_TRUE(moved.Contains("c"));
  EXPECT_TRUE(moved.Contains("b"));
  set.Clear();
  EXPECT_FALSE(set.Contains("b"));
  // Clear must also forget the membership data; otherwise this insertion would be refused as a
  // duplicate.
  EXPECT_TRUE(set.Insert("b"));

  // Many values whose low bits are all alike, through several growths of the table.
  KorOmxOSet<long> numbers;
  // The values are multiples of 2 to the 20th, so their low 20 bits are zero and a table indexed
  // by those bits alone would put them in one place. The largest, 19999 << 20, needs a long wider
  // than 32 bits.
  for (long i = 0; i < 20000; ++i) ASSERT_TRUE(numbers.Insert(i << 20));
  for (long i = 0; i < 20000; ++i) ASSERT_FALSE(numbers.Insert(i << 20));
  EXPECT_EQ(numbers.Size(), 20000);
  EXPECT_FALSE(numbers.Contains(5));
  EXPECT_TRUE(numbers.Contains(19999L << 20));
  long expected = 0;
  // Iteration must still follow insertion order after the growths, so each value is the previous
  // one plus 1 << 20.
  for (long n : numbers) {
    ASSERT_EQ(n, expected);
    expected += 1L << 20;
  }
}

TEST_F(JsonObjectRead, EveryOrderOfReadingFindsTheRightMember) {
  // Reading in document order is the fast path; every other order must give the same answers.
  std::string text = "{";
  const int n = 200;
  for (int i = 0; i < n; ++i)
    text += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"");
  text += "}";
  KorOmxJsonObject o = Load(text);
  // The names come from the object itself, and since the members were written as k0, k1 and so on,
  // the index i leads to both name and value.
  const std::vector<std::string> keys = Keys(o);
  ASSERT_EQ(static_cast<int>(keys.size()), n);
  std::vector<int> order;
  for (int i = 0; i < n; ++i) order.push_back(i);                    // document order
  for (int i = n - 1; i >= 0; --i) order.push_back(i);               // backwards
  // 37 and 200 have no common factor, so this visits each index once: 0, 37, 74, 111, 148, 185, 22
  // and so on.
  for (int i = 0; i < n; ++i) order.push_back((i * 37) % n);         // scattered
  // For i = 5 this adds 5, 5, 0: the same member twice, then a jump back to the first.
  for (int i = 0; i < n; ++i) order.insert(order.end(), {i, i, 0});  // repeats and jumps
  // One object serves the whole list, so anything a lookup remembers is carried into the next one.
  for (int i : order) {
    KorUnicodeString value;
    ASSERT_GE(o.GetString(keys[static_cast<std::size_t>(i)].c_str(), value), 0) << i;
    ASSERT_EQ(value.Utf8(), "v" + std::to_string(i));
  }
  // Near misses of the member that would come next.
  EXPECT_FALSE(o.Has("k"));
  // The last read was k0, so k1 comes next. The three names are a prefix of it, the same name with
  // a space added, and the name in another case.
  EXPECT_FALSE(o.Has("k1 "));
  EXPECT_FALSE(o.Has("K1"));
  // Changes in between.
  o.PutString("k5", "changed");
  // Replacing a member and adding one between reads must not leave lookups with an outdated place
  // or value.
  o.PutString("extra", "new");
  EXPECT_EQ(o.OptString("k4"), "v4");
  EXPECT_EQ(o.OptString("k5"), "changed");
  EXPECT_EQ(o.OptString("extra"), "new");
  // The new document has one member where the old had 201, so a place remembered from before could
  // lie past the end. The old k10 must be gone.
  ASSERT_EQ(o.LoadFromString(KorOmxUTF8String(R"({"k9":"other"})")), KOR_S_OK);
  EXPECT_EQ(o.OptString("k9"), "other");
  EXPECT_FALSE(o.Has("k10"));
}
