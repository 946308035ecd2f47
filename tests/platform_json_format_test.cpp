// KorOmxJsonFormat and KorOmxJsonQuote: JSON written again for people and for embedding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorOmxJsonFormat.h"

namespace {

// Folds the outcome into one string: the written text on success, or "<code:output>" on failure.
// The output starts as "untouched", so a single comparison checks both the error code and that a
// failed call left the output alone.
std::string Format(const std::string& text, int indent, bool mask = false) {
  KorOmxJsonFormatOptions options;
  options.indent = indent;
  options.maskCredentials = mask;
  KorUnicodeString out("untouched");
  const KorHRESULT rc = KorOmxJsonFormat(KorUnicodeString(std::string_view(text)), out, options);
  return rc >= 0 ? out.Utf8() : "<" + std::to_string(rc) + ":" + out.Utf8() + ">";
}

TEST(KorOmxJsonFormat, WritesAnyValueOnOneLineOrIndentedKeepingOrderAndNumbers) {
  struct Case {
    const char* name;
    std::string in, compact, pretty;
  };
  // Each row holds the input, the text expected at indent 0 and the text expected at indent 2. In
  // the number row 1e3 comes back as 1000.0 and -0.0 keeps its sign, while the largest unsigned
  // and smallest signed 64-bit integers keep their digits.
  const std::vector<Case> cases = {
      {"object in document order", R"( {"b":1, "a":[true,null,"x"]} )", R"({"b":1,"a":[true,null,"x"]})",
       "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ]\n}"},
      {"empty containers", R"({"o":{},"a":[]})", R"({"o":{},"a":[]})", "{\n  \"o\": {},\n  \"a\": []\n}"},
      {"numbers in their shortest form", "[12.5,1e3,-0.0,0.1,18446744073709551615,-9223372036854775808]",
       "[12.5,1000.0,-0.0,0.1,18446744073709551615,-9223372036854775808]",
       "[\n  12.5,\n  1000.0,\n  -0.0,\n  0.1,\n  18446744073709551615,\n  -9223372036854775808\n]"},
      {"a bare string", R"("a\u0001\"\\\/é")", R"("a\u0001\"\\/é")", R"("a\u0001\"\\/é")"},
      {"a bare number", " 42 ", "42", "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Format(c.in, 0), c.compact);
    EXPECT_EQ(Format(c.in, 2), c.pretty);
    // What it writes reads back as the same value.
    EXPECT_EQ(Format(Format(c.in, 2), 0), c.compact);
  }
}

TEST(KorOmxJsonFormat, RejectsWhatIsNotExactlyOneJsonValueAndLeavesTheOutput) {
  const KorHRESULT invalid = KOR_E_INVALIDDATA;
  // Empty text, trailing data, a trailing comma, an unclosed array and NaN must give the same
  // code, with no partial output.
  for (const std::string text : {"", "status: done", "{\"a\":1} {}", "{\"a\":1,}", "[1,2", "'x'", "{\"a\":NaN}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Format(text, 2), "<" + std::to_string(invalid) + ":untouched>");
  }
  // Deep nesting is refused by the parser's limit instead of exhausting the stack.
  EXPECT_EQ(Format(std::string(100000, '[') + std::string(100000, ']'), 0),
            "<" + std::to_string(invalid) + ":untouched>");
}

TEST(KorOmxJsonFormat, MasksCredentialMembersOnlyWhenAsked) {
  // The names mix case and nesting, and two members must survive masking: the number under
  // "ticket" and the empty string under "emptyTicket".
  const std::string in =
      R"({"lt":"LT-1","Tk":"TK-1","ticketTavrel":"T-1","userPassword":"P-1","nested":{"LoginTicket":"T-2"},)"
      R"("ticket":5,"emptyTicket":"","user":"jdoe","list":[{"lt":"LT-2"}]})";
  EXPECT_EQ(
      Format(in, 0, true),
      R"({"lt":"********","Tk":"********","ticketTavrel":"********","userPassword":"********",)"
      R"("nested":{"LoginTicket":"********"},"ticket":5,"emptyTicket":"","user":"jdoe","list":[{"lt":"********"}]})");
  // The input is already in compact form, so without masking the output equals it byte for byte.
  EXPECT_EQ(Format(in, 0, false), in);
}

TEST(KorOmxJsonQuote, QuotesAndEscapesControlCharacters) {
  EXPECT_EQ(KorOmxJsonQuote("").Utf8(), "\"\"");
  EXPECT_EQ(KorOmxJsonQuote("a\"b\\c\n\t\x01\x7f").Utf8(), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\"");
  EXPECT_EQ(KorOmxJsonQuote("Größe / 50%").Utf8(), "\"Größe / 50%\"");
}

}  // namespace
