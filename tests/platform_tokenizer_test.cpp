// The platform's JSON tokenizer (QelSysJSON), checked on its own and against Boost.JSON's parser.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KorOmxJsonObject.h"
#include "QelSysJSON.h"
#include "QelSysJSONToken.h"
#include "QelSysJSONTokenIterator.h"
#include "QelSysJSONTokenizer.h"
#include "TestSupport.h"

namespace {

// The length is passed explicitly because a token's raw text lies inside the parsed text, with no
// terminator at its end. For a string it excludes the quotes and keeps the escapes.
std::string Raw(const QelSysJSONToken& t) { return std::string(t.GetRaw(), t.GetRawLength()); }

// Gives the reference verdict for both differential tests. The overload with an error code reports
// a refusal instead of throwing, so rejected inputs cost no exception.
bool BoostAccepts(const std::string& text) {
  boost::json::parse_options options;
  // Both parsers must share one depth bound. Boost's default is 32, which would refuse nested
  // texts that the tokenizer takes and show up as false disagreements.
  options.max_depth = KorOmxJsonMaxDepth;
  boost::json::error_code ec;
  boost::json::monotonic_resource resource;
  boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, &resource, options);
  return !ec;
}

// Nested("{\"a\":", "}", 2, "1") gives {"a":{"a":1}}. A depth of 0 gives the inner text alone.
std::string Nested(const std::string& open, const std::string& close, int depth, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// The tokens under `t` describe the same value as Boost's (objects with repeated names aside,
// which Boost folds into one member).
void ExpectSameValue(const QelSysJSONToken& t, const boost::json::value& v, const std::string& where) {
  // The trace grows with the recursion, as in root.k[2], so a failure names the place in the
  // value. The ASSERT macros leave only the current call, so a caller that wants to stop has to
  // check for failure itself.
  SCOPED_TRACE(where);
  switch (v.kind()) {
    case boost::json::kind::null:
      EXPECT_EQ(t.GetType(), QelSysJSON_Null);
      break;
    case boost::json::kind::bool_:
      EXPECT_EQ(t.GetType(), QelSysJSON_Boolean);
      EXPECT_EQ(Raw(t), v.get_bool() ? "true" : "false");
      break;
    case boost::json::kind::int64:
    // Boost splits integers by range into signed and unsigned kinds, while the tokenizer has one
    // number type, so both kinds share a branch.
    case boost::json::kind::uint64:
      EXPECT_EQ(t.GetType(), QelSysJSON_Number);
      EXPECT_EQ(boost::json::parse(Raw(t)), v);  // the raw literal reads back to the same integer
      break;
    case boost::json::kind::double_:
      // Boost may round a long literal differently alone than inside a larger text.
      EXPECT_EQ(t.GetType(), QelSysJSON_Number);
      EXPECT_TRUE(boost::json::parse(Raw(t)).is_double());
      break;
    case boost::json::kind::string: {
      ASSERT_EQ(t.GetType(), QelSysJSON_String);
      // Undoing the escapes is needed for a fair comparison, since Boost's string is already
      // decoded.
      const std::string unescaped = t.ToString(true).Utf8();
      const std::string expected(v.get_string().data(), v.get_string().size());
      // Text ends at a zero character, as every KorUnicodeString does.
      EXPECT_EQ(unescaped, expected.substr(0, expected.find('\0')));
      break;
    }
    case boost::json::kind::array: {
      ASSERT_EQ(t.GetType(), QelSysJSON_Array);
      const boost::json::array& a = v.get_array();
      ASSERT_EQ(t.GetSize(), static_cast<std::int32_t>(a.size()));
      std::size_t i = 0;
      // Both sequences are walked in step. The check inside stops an iterator that runs too long
      // before a[i] is read out of range; the one after the loop catches a walk that ends too
      // soon.
      for (QelSysJSONTokenIterator it = t.Begin(); it != t.End(); ++it, ++i) {
        ASSERT_LT(i, a.size());
        ExpectSameValue(*it, a[i], where + "[" + std::to_string(i) + "]");
      }
      EXPECT_EQ(i, a.size());
      break;
    }
    case boost::json::kind::object: {
      ASSERT_EQ(t.GetType(), QelSysJSON_Object);
      const boost::json::object& o = v.get_object();
      // For {"a":1,"a":2} the token counts 2 members and Boost 1. Boost keeps the last value while
      // FindMember returns the first, so the members are not compared and only the larger count is
      // required.
      if (t.GetSize() != static_cast<std::int32_t>(o.size())) {
        EXPECT_GT(t.GetSize(), static_cast<std::int32_t>(o.size()));  // repeated names
        break;
      }
      for (const boost::json::key_value_pair& member : o) {
        const std::string name(member.key().data(), member.key().size());
        if (name.find('\0') != std::string::npos) continue;  // not reachable through a C string
        // Members are looked up by name, so the comparison does not depend on the order in which
        // either side keeps them.
        const QelSysJSONToken found = t.FindMember(name.c_str());
        ASSERT_NE(found.GetType(), QelSysJSON_None) << name;
        ExpectSameValue(found, member.value(), where + "." + name);
      }
      break;
    }
  }
}

// Inputs on both sides of every rule; each is checked against Boost, not against a stated
// verdict, so that the table cannot drift from the parser it stands for.
std::vector<std::string> DifferentialTable() {
  // Entries holding a zero byte are built with an explicit length, since a plain literal would end
  // there. In the depth group the inner text counts too: 512 arrays around "{}" make 513 open
  // containers, and 511 around {"a":[]} also make 513.
  std::vector<std::string> t = {
      // top-level values and whitespace
      "{}",
      "[]",
      "0",
      "-0",
      "1",
      "\"\"",
      "true",
      "false",
      "null",
      " \t\r\n1 \t\r\n",
      "",
      " ",
      "\v1",
      "\f1",
      "1 2",
      "{} x",
      "[] ]",
      "tru",
      "nul",
      "falsey",
      "True",
      "NULL",
      "\xEF\xBB\xBF{}",
      // numbers
      "01",
      "-01",
      "00",
      "-",
      "+1",
      "1.",
      ".1",
      "1.e1",
      "1e",
      "1e+",
      "1e-",
      "1E+2",
      "1e-2",
      "0e0",
      "-0.0e-0",
      "1.5E",
      "2.",
      "-.5",
      "0x10",
      "1_000",
      "Infinity",
      "-Infinity",
      "NaN",
      "1e400",
      "-1e400",
      "1e-400",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      std::string(10000, '9'),
      "0." + std::string(10000, '1'),
      "1e2147483647",
      "1e2147483648",
      "1e-2147483648",
      "1e02147483647",
      "1e" + std::string(30, '0') + "5",
      // strings and escapes
      "\"a\"",
      "\"a",
      "a\"",
      "\"\\\"\"",
      "\"\\\\\"",
      "\"\\/\"",
      "\"\\b\\f\\n\\r\\t\"",
      "\"\\x\"",
      "\"\\'\"",
      "\"\\u0041\"",
      "\"\\u00e9\"",
      "\"\\uABCD\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\u0000\"",
      "\"\\\"",
      "\"\\uD83D\\uDE00\"",
      "\"\\uD800\"",
      "\"\\uDC00\"",
      "\"\\uD800\\uD800\"",
      "\"\\uD800x\"",
      "\"\\uD800\\n\"",
      "\"\\uDBFF\\uDFFF\"",
      "\"\\uD800\\u0041\"",
      "\"\\uD800\\u\"",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"\x1F\"",
      "\"\x7F\"",
      std::string("\"a\0b\"", 5),
      std::string("\0", 1),
      // UTF-8
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xC3\x28\"",
      "\"\xC0\x80\"",
      "\"\xC1\xBF\"",
      "\"\xC2\x80\"",
      "\"\xE0\x80\x80\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xE0\xA0\x80\"",
      "\"\xED\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xED\xBF\xBF\"",
      "\"\xEE\x80\x80\"",
      "\"\xEF\xBF\xBF\"",
      "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF0\x90\x80\x80\"",
      "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"",
      "\"\x80\"",
      "\"\xE2\x82\"",
      "\"\xE2\x82\xAC\"",
      "\"\xF0\x9F\x98\"",
      "\xE2\x82\xAC",
      "[\"\xE2\x82\xAC\"]",
      // structure
      "[1,]",
      "[,1]",
      "[1,,2]",
      "[1 2]",
      "[",
      "]",
      "[[]",
      "[]]",
      "{,}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{1:2}",
      "{a:1}",
      "{'a':1}",
      "{\"a\":1 \"b\":2}",
      "{\"a\":1}}",
      "{\"a\":[1,{\"b\":[]}]}",
      "{\"a\":1,\"a\":2}",
      "[1]//c",
      "/*c*/[1]",
      "[1]#",
      "[null,true,false,\"x\",-1.5e+3,{},[]]",
      " { \"k\" : [ 1 , 2 ] , \"j\" : { } } ",
      // depth: the bound counts open containers
      Nested("[", "]", 512, ""),
      Nested("[", "]", 513, ""),
      Nested("[", "]", 512, "{}"),
      Nested("{\"a\":", "}", 512, "1"),
      Nested("{\"a\":", "}", 513, "1"),
      Nested("[", "]", 511, "{\"a\":[]}"),
      std::string(100000, '['),
      Nested("[", "]", 600, "1").substr(0, 700),
  };
  // Boost's exponent arithmetic near its int limits: it keeps a different number of mantissa
  // digits on its fast path (33 bytes or more after the sign) than on its byte-by-byte path
  // (here: the number ends the text), so each case is tried both ways.
  const char* const mantissas[] = {"1234567890.12345678",     "0.00000000000000000001",
                                   "12345678901234567890123", "1.2345678901234567",
                                   "123456789012345678901",   "-1234567890123456789",
                                   "9007199254740993.5",      "1234567.8901234567890123",
                                   "0.1234567890123456789",   "5",
                                   "-9999999999999999999",    "-9223372036854775809",
                                   "-9223372036854775808",    "18446744073709551616",
                                   "18446744073709551615",    "-92233720368547758080.5"};
  // 16 mantissas, 25 exponents, 2 signs and 2 surroundings add 1600 inputs to the table.
  for (const char* m : mantissas)
    for (int k = 0; k <= 24; ++k)
      for (const char* sign : {"", "-"}) {
        // The exponent runs from 2147483647, the largest 32-bit signed integer, down to
        // 2147483623. The subtraction is done in long long, so it cannot overflow.
        const std::string number = std::string(m) + "e" + sign + std::to_string(2147483647LL - k);
        t.push_back(number);
        // The 40 blanks keep more than 33 bytes after the start of even the one-digit mantissa,
        // which leads Boost onto its fast path; the bare number above takes the other.
        t.push_back("[" + number + std::string(40, ' ') + "]");
      }
  return t;
}

}  // namespace

class Tokenizer : public PlatformTest {};
class TokenizerDifferential : public PlatformTest {};

TEST_F(Tokenizer, EveryValueHasItsTypeAndRawText) {
  QelSysJSONTokenizer tz;
  const std::string text = R"(  {"s":"x","n":-1.5e3,"t":true,"f":false,"z":null,"o":{"k":[]},"a":[1,[2],3],"e":""} )";
  ASSERT_GE(QelSysJSON::Parse(tz, text.c_str()), 0);
  const QelSysJSONToken root = tz.Root();
  EXPECT_EQ(root.GetType(), QelSysJSON_Object);
  // Only direct members count: the array inside "o" and the elements of "a" add nothing to the 8.
  EXPECT_EQ(root.GetSize(), 8);
  // The text has two blanks before the object and one after it, so the object starts at 2 and is
  // three characters shorter than the text.
  EXPECT_EQ(Raw(root), text.substr(2, text.size() - 3));  // brackets included, outer blanks not

  struct Case {
    const char* name;
    std::int32_t type;
    const char* raw;
    std::int32_t size;
  };
  // Sizes count elements or members, so every scalar has 0, a non-empty string included. The raw
  // text of a string comes without its quotes, which makes that of "e" empty.
  const Case cases[] = {
      {"s", QelSysJSON_String, "x", 0},        {"n", QelSysJSON_Number, "-1.5e3", 0},
      {"t", QelSysJSON_Boolean, "true", 0},    {"f", QelSysJSON_Boolean, "false", 0},
      {"z", QelSysJSON_Null, "null", 0},       {"o", QelSysJSON_Object, R"({"k":[]})", 1},
      {"a", QelSysJSON_Array, "[1,[2],3]", 3}, {"e", QelSysJSON_String, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QelSysJSONToken t = tz.FindMember(c.name);
    EXPECT_EQ(t.GetType(), c.type);
    EXPECT_EQ(Raw(t), c.raw);
    EXPECT_EQ(t.GetSize(), c.size);
    // ToString gives text for strings alone: the number -1.5e3 and the literal true yield an empty
    // result although their raw text is not empty.
    EXPECT_EQ(t.ToString(false).IsEmpty(), c.type != QelSysJSON_String || *c.raw == '\0');
  }

  // A name that is not found yields a None token that still answers every query with an empty
  // result, so lookups can be chained without a check after each step.
  const QelSysJSONToken missing = tz.FindMember("nope");
  EXPECT_EQ(missing.GetType(), QelSysJSON_None);
  EXPECT_EQ(missing.GetRawLength(), 0u);
  EXPECT_EQ(missing.GetSize(), 0);
  EXPECT_EQ(missing.FindMember("s").GetType(), QelSysJSON_None);
  EXPECT_TRUE(missing.ToString(true).IsEmpty());
  EXPECT_TRUE(missing.Begin() == missing.End());
}

TEST_F(Tokenizer, StringsKeepTheirEscapesUntilAskedToUndoThem) {
  QelSysJSONTokenizer tz;
  // In a raw literal the backslashes reach the tokenizer as they stand, so these are JSON escapes
  // and not C++ ones.
  ASSERT_GE(QelSysJSON::Parse(tz, R"({"v":"http:\/\/h\/p \"q\" \u00e9\ud83d\ude00\\\t"})"), 0);
  const QelSysJSONToken v = tz.FindMember("v");
  ASSERT_EQ(v.GetType(), QelSysJSON_String);
  EXPECT_EQ(Raw(v), R"(http:\/\/h\/p \"q\" \u00e9\ud83d\ude00\\\t)");
  EXPECT_EQ(v.ToString(false).Utf8(), Raw(v));
  EXPECT_EQ(v.ToString(true).Utf8(), "http://h/p \"q\" \xC3\xA9\xF0\x9F\x98\x80\\\t");
  // The raw bytes are the text's own.
  EXPECT_GE(v.GetRaw(), tz.Text().data());
  // The end may equal the end of the text, hence the "or equal". Since raw pointers lead into the
  // tokenizer's own text, they are usable only while it keeps that text.
  EXPECT_LE(v.GetRaw() + v.GetRawLength(), tz.Text().data() + tz.Text().size());
}

TEST_F(Tokenizer, FindMemberComparesUnescapedNamesAtEveryLevel) {
  QelSysJSONTokenizer tz;
  ASSERT_GE(QelSysJSON::Parse(tz, R"({
      "pre\u0066erences": [1],
      "outer": {"x": {"deep": "no"}, "inner": {"name": "v1"}, "name": "outer-name", "dup": 1, "dup": 2},
      "Name": "capital",
      "\u00e9t\u00e9": "summer"
    })"),
            0);
  EXPECT_EQ(tz.FindMember("preferences").GetType(), QelSysJSON_Array);
  EXPECT_EQ(tz.FindMember("pre\\u0066erences").GetType(), QelSysJSON_None);  // names compare unescaped
  EXPECT_EQ(tz.FindMember("name").GetType(), QelSysJSON_None);               // top level only, case-sensitive
  EXPECT_EQ(tz.FindMember("Name").ToString(false), "capital");
  EXPECT_EQ(tz.FindMember("\xC3\xA9t\xC3\xA9").ToString(false), "summer");
  // A null name finds nothing and counts as an ordinary miss.
  EXPECT_EQ(tz.FindMember(nullptr).GetType(), QelSysJSON_None);

  const QelSysJSONToken outer = tz.FindMember("outer");
  ASSERT_EQ(outer.GetType(), QelSysJSON_Object);
  EXPECT_EQ(outer.FindMember("name").ToString(false), "outer-name");  // not the one inside "inner"
  EXPECT_EQ(outer.FindMember("deep").GetType(), QelSysJSON_None);     // members only, not descendants
  // Passing a token as the second argument moves the search from the root to the members of that
  // token.
  const QelSysJSONToken inner = tz.FindMember("inner", &outer);
  EXPECT_EQ(inner.FindMember("name").ToString(false), "v1");
  EXPECT_EQ(Raw(outer.FindMember("dup")), "1");                                        // the first of repeated names
  EXPECT_EQ(tz.FindMember("preferences").FindMember("x").GetType(), QelSysJSON_None);  // not an object

  QelSysJSONTokenizer other;
  ASSERT_GE(QelSysJSON::Parse(other, R"({"inner":{}})"), 0);
  // The root of this tokenizer does have an "inner", so the miss shows that a foreign parent is
  // refused and not quietly replaced by the root.
  EXPECT_EQ(other.FindMember("inner", &outer).GetType(), QelSysJSON_None);  // a token of another tokenizer
}

TEST_F(Tokenizer, IteratorsWalkTheElementsOfAnArray) {
  // The administration-preferences walk: elements of every kind, some with subtrees to skip.
  QelSysJSONTokenizer tz;
  // Eight elements, three of them with nested content. The iterator has to step over that content:
  // a walk that went into it would report extra types and names.
  ASSERT_GE(QelSysJSON::Parse(tz, R"({"preferences":[
      {"name":"A","value":"1"}, "text", 7, {"name":"B","value":{"v":["x","y"]}}, [["n"],{"k":[1]}],
      {"name":"ZandorControllerURL","value":"http:\/\/ctl"}, null, []]})"),
            0);
  const QelSysJSONToken prefs = tz.FindMember("preferences");
  ASSERT_EQ(prefs.GetType(), QelSysJSON_Array);
  std::vector<std::int32_t> types;
  std::vector<std::string> names;
  for (QelSysJSONTokenIterator it = prefs.Begin(); it != prefs.End(); ++it) {
    const QelSysJSONToken element = it.GetToken();
    types.push_back(element.GetType());
    // An element that is not an object, or has no such member, adds an empty name, so names keeps
    // one entry per element and stays in line with types.
    names.push_back(element.FindMember("name").ToString(false).Utf8());
    EXPECT_EQ((*it).Index(), element.Index());
  }
  EXPECT_EQ(types,
            (std::vector<std::int32_t>{QelSysJSON_Object, QelSysJSON_String, QelSysJSON_Number, QelSysJSON_Object,
                                       QelSysJSON_Array, QelSysJSON_Object, QelSysJSON_Null, QelSysJSON_Array}));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "", "", "B", "", "ZandorControllerURL", "", ""}));
  EXPECT_EQ(static_cast<std::int32_t>(types.size()), prefs.GetSize());

  QelSysJSONTokenIterator last = prefs.Begin();
  // Seven steps from the first of eight elements lead to the last one, the empty array.
  for (int i = 0; i < 7; ++i) ++last;
  EXPECT_EQ(last.GetToken().GetType(), QelSysJSON_Array);
  EXPECT_TRUE(last.GetToken().Begin() == last.GetToken().End());  // empty array
  ++last;
  EXPECT_TRUE(last == prefs.End());
  ++last;  // stepping past the end stays at the end
  EXPECT_TRUE(last == prefs.End());

  // Begin and End on anything but an array are equal, so a loop over the wrong kind of token runs
  // zero times.
  const QelSysJSONToken object = tz.Root();
  EXPECT_TRUE(object.Begin() == object.End());  // not an array
}

TEST_F(Tokenizer, ParseEntryPointsAndFailureLeaveAConsistentTokenizer) {
  QelSysJSONTokenizer tz;
  // The array holds a zero byte in the middle besides the terminator that the compiler adds. The
  // call without a length stops at the first; sizeof minus 1 leaves out only the second.
  const char withZero[] = "{\"a\":1}\0 trailing bytes";
  EXPECT_GE(QelSysJSON::Parse(tz, withZero), 0);  // a C string ends at its terminator
  EXPECT_EQ(tz.Text(), "{\"a\":1}");
  EXPECT_EQ(QelSysJSON::Parse(tz, withZero, sizeof withZero - 1), KOR_E_INVALIDDATA);  // the zero byte is data
  // The parse before this one succeeded, so these checks show that a failure clears the old root,
  // records and text and leaves no stale value to be read.
  EXPECT_EQ(tz.Root().GetType(), QelSysJSON_None);
  EXPECT_TRUE(tz.Records().empty());
  EXPECT_TRUE(tz.Text().empty());

  EXPECT_GE(QelSysJSON::Parse(tz, KorUnicodeString("[\"caf\xC3\xA9\"]")), 0);
  EXPECT_EQ(tz.Root().Begin().GetToken().ToString(false), "caf\xC3\xA9");

  // Any value may stand at the top.
  for (const char* top : {"\"s\"", " 12 ", "true", "null", "[]"}) {
    SCOPED_TRACE(top);
    EXPECT_GE(QelSysJSON::Parse(tz, top), 0);
    // Each of these values takes one record. Blanks around it take none, and an empty array has no
    // end record.
    EXPECT_EQ(tz.Records().size(), 1u);
    // The first input is the string "s" itself, which must not be mistaken for a member of that
    // name.
    EXPECT_EQ(tz.FindMember("s").GetType(), QelSysJSON_None);
  }

  // A null pointer is a caller's error and has its own code, distinct from the one for malformed
  // text, even when a length comes with it.
  EXPECT_EQ(QelSysJSON::Parse(tz, nullptr), KOR_E_INVALIDARG);
  EXPECT_EQ(QelSysJSON::Parse(tz, nullptr, 3), KOR_E_INVALIDARG);
  EXPECT_EQ(QelSysJSON::Parse(tz, "{\"a\":"), KOR_E_INVALIDDATA);
  EXPECT_EQ(tz.Root().GetType(), QelSysJSON_None);

  // Parsing the tokenizer's own text again.
  ASSERT_GE(QelSysJSON::Parse(tz, "{\"k\":[1,2]}"), 0);
  // The input is the storage that this very parse replaces, so its bytes must be taken over before
  // the old text is cleared.
  ASSERT_GE(QelSysJSON::Parse(tz, tz.Text().data(), tz.Text().size()), 0);
  EXPECT_EQ(tz.FindMember("k").GetSize(), 2);
}

TEST_F(Tokenizer, RecordsLinkParentsSiblingsAndNames) {
  QelSysJSONTokenizer tz;
  ASSERT_GE(QelSysJSON::Parse(tz, R"({"a":[10,{"b":null},30],"c":"d"})"), 0);
  // Names have records of their own, beside their values and under the same object. A value's key
  // is the index of its name; names, array elements and the root have -1.
  const auto& r = tz.Records();
  // {  "a"  [  10  {  "b"  null  30  "c"  "d"
  // 0   1   2   3  4   5    6    7   8    9
  ASSERT_EQ(r.size(), 10u);
  const std::int32_t parents[] = {-1, 0, 0, 2, 2, 4, 4, 2, 0, 0};
  // The next link skips the subtree: the inner object at 4 leads to 30 at 7, past its own name and
  // value. In an object, a name and its value both lead to the next name, so 1 and 2 hold 8; the
  // last sibling has -1.
  const std::int32_t nexts[] = {-1, 8, 8, 4, 7, -1, -1, -1, -1, -1};
  const std::int32_t keys[] = {-1, -1, 1, -1, -1, -1, 5, -1, -1, 8};
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].parent, parents[i]);
    EXPECT_EQ(r[i].next, nexts[i]);
    EXPECT_EQ(r[i].key, keys[i]);
  }
}

TEST_F(TokenizerDifferential, AcceptsExactlyWhatBoostAccepts) {
  for (const std::string& text : DifferentialTable()) {
    // Some inputs are 100000 bytes long, so the message gives the length and no more than the
    // first 120 bytes.
    SCOPED_TRACE(testing::Message() << "input (" << text.size() << " bytes): " << text.substr(0, 120));
    const bool boost = BoostAccepts(text);
    QelSysJSONTokenizer tz;
    const KorHRESULT rc = QelSysJSON::Parse(tz, text.data(), text.size());
    // A disagreement ends the test here, because comparing values makes sense only when both sides
    // took the text.
    ASSERT_EQ(rc >= 0, boost);
    if (boost) {
      boost::json::parse_options options;
      options.max_depth = KorOmxJsonMaxDepth;
      // A local variable named boost does not hide the namespace: a name before :: is looked up
      // among namespaces and types only. The parse needs the same depth bound as BoostAccepts, or
      // a deep text accepted there would throw here.
      ExpectSameValue(tz.Root(), boost::json::parse(text, {}, options), "root");
    } else {
      EXPECT_EQ(rc, KOR_E_INVALIDDATA);
    }
  }
}

TEST_F(TokenizerDifferential, MutatedAndGeneratedInputsAgreeWithBoost) {
  // The seeds cover escapes, surrogate pairs, multi-byte text, nesting and number forms.
  // 12345678901234567890 fits an unsigned 64-bit integer but not a signed one, so it reaches
  // Boost's uint64 kind.
  const std::vector<std::string> seeds = {
      R"({"preferences":[{"name":"ZandorControllerURL","value":"http:\/\/h:1\/z"},{"name":1}]})",
      R"([1,-2.5e+3,0,true,false,null,"a\u00e9\ud83d\ude00\n",{},[[]],{"k":{"j":[0.1]}}])",
      "{\"caf\xC3\xA9\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\",\"n\":12345678901234567890}",
      "\"\\uD834\\uDD1E\"",
      "-0.0e-0",
      "[\"\\\\\\\"\\/\\b\\f\\n\\r\\t\"]",
  };
  // Bytes that matter to the grammar, so that mutations land on interesting texts.
  const std::string alphabet =
      "{}[]:,\"\\/ \t\n0123456789-+.eEtrufalsn\x01\x7F\xC3\xA9\xE2\x82\xAC\xED\xA0\xF0\x9F\xF4\x90\xFF\x80uDdCc";
  std::mt19937 rng(20240611);  // fixed: a failure names an input that can be reproduced
  // Yields an index from 0 to n - 1, so n must not be 0. The standard fixes the output of mt19937
  // but not that of its distributions, so the remainder gives the same picks with any standard
  // library.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int checked = 0, accepted = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string text;
    // One round in four, 25000 in all, builds a text of 1 to 24 bytes from nothing; the other
    // three alter a seed, which keeps many texts close to valid JSON.
    if (round % 4 == 3) {
      const std::size_t length = 1 + pick(24);  // short random texts over the alphabet
      for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(alphabet.size())];
    } else {
      text = MutatedText(seeds[pick(seeds.size())], alphabet, rng);
    }
    const bool boost = BoostAccepts(text);
    QelSysJSONTokenizer tz;
    ASSERT_EQ(QelSysJSON::Parse(tz, text.data(), text.size()) >= 0, boost)
        << "round " << round << ", input: " << testing::PrintToString(text);
    if (boost) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", input: " << testing::PrintToString(text));
      boost::json::parse_options options;
      options.max_depth = KorOmxJsonMaxDepth;
      ExpectSameValue(tz.Root(), boost::json::parse(text, {}, options), "root");
      // A failure inside ExpectSameValue does not end this test by itself. Without the return, one
      // fault could be reported again for thousands of later rounds.
      if (HasFailure()) return;
    }
    ++checked;
    accepted += boost ? 1 : 0;
  }
  // Both verdicts must have been exercised in quantity for the agreement to mean something.
  EXPECT_GT(accepted, checked / 20);
  // With 100000 rounds, the accepted texts must number more than 5000 and fewer than 95000. A
  // change to the seeds or the alphabet that makes nearly all inputs valid or invalid fails here.
  EXPECT_LT(accepted, checked - checked / 20);
}
