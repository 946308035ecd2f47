// kordq's streaming JSON writer against the platform's KorOmxJsonFormat: for every text, chunk
// size and option, the same bytes, or the same refusal with nothing written. Small chunks force
// every path (runs, runs cut by size, members too large for a run, descent into containers).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JsonStream.h"
#include "KorOmxJsonFormat.h"
#include "KorUnicodeString.h"

namespace {

using kordq_cli::StreamJsonFormat;

// The name only labels failures. The options give the indent width first and then whether
// credential values are masked, as the names in the table below spell out.
struct Options {
  const char* name;
  KorOmxJsonFormatOptions options;
};

const std::vector<Options> kOptions = {
    {"indent 2, masked", {2, true}},
    {"one line, masked", {0, true}},
    {"indent 2", {2, false}},
    {"indent 4, masked", {4, true}},
};

// At 1 hardly anything fits in a run, while at the default most of the short cases fit whole, so
// the same text takes different paths through the writer. The results must not depend on which.
const std::vector<std::size_t> kChunks = {1, 2, 5, 16, 64, 1024, kordq_cli::kJsonStreamChunk};

// Takes the platform's answer as the reference once per option set, then streams the text at each
// chunk size: 4 option sets by 7 chunks make 28 comparisons for one text. The checks are EXPECTs,
// so one mismatch does not hide the others.
void ExpectSameAsPlatform(const std::string& text) {
  for (const Options& o : kOptions) {
    KorUnicodeString expected;
    const bool valid = KorOmxJsonFormat(KorUnicodeString(std::string_view(text)), expected, o.options) >= 0 &&
                       text.find('\0') == std::string::npos;
    for (const std::size_t chunk : kChunks) {
      SCOPED_TRACE(std::string(o.name) + ", chunk " + std::to_string(chunk));
      // Starts empty for each chunk size, so that pieces of an earlier pass cannot hide missing
      // output or look like output of a refused text.
      std::string written;
      const bool ok = StreamJsonFormat(
          text, o.options, [&](std::string_view piece) { written.append(piece); }, chunk);
      EXPECT_EQ(ok, valid);
      if (valid) {
        EXPECT_EQ(written, expected.Utf8());
      } else {
        EXPECT_EQ(written, "") << "nothing is written for a text that is not JSON";
      }
    }
  }
}

// Nested(2, "1") gives [[1]]. The depth must not be negative, as it is converted to an unsigned
// length.
std::string Nested(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonStream, WritesWhatThePlatformWritesOrRefusesLikeIt) {
  // No case states its expected result: valid or not is decided by the platform's formatter.
  // Nesting counts the outer array too, so "[1,2," around Nested(511, "") is 512 deep and around
  // Nested(512, "") is 513. Texts with a raw zero byte need their explicit length of 9, or the
  // string would end at that byte.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"object", R"({"status":"done","results":[{"id":"a","value":1.5,"pass":true},{"id":"b","value":null}]})"},
      {"blanks everywhere", " \n\t{ \"a\" : [ 1 , 2 ,\r\n 3 ] , \"b\" : { } , \"c\" : [ ] } \n"},
      {"top-level array", R"([1,"two",[3,[4,[5]]],{"six":6},true,false,null])"},
      {"top-level scalars", R"("just a string")"},
      {"number forms", R"([1e2,-0,0.0,1.0,1E400,-1E400,12345678901234567890,1.25E1,-0.0e-5])"},
      {"escapes", R"({"a\"b":"c\\d\/e\u00e9\u0001\n","t\u0069cket":"secret","\tticket":"x"})"},
      {"credentials", R"({"ticket":"t1","Password":"","lt":"l","tk":5,"nested":{"myTicket":"x","list":["ticket"]}})"},
      {"credential-like names", R"({"ltx":"a","LT":"b","xTICKETx":"c","pass":"d"})"},
      {"zero byte escaped in a name", R"({"\u0000ticket":"a","lt\u0000":"b","x\u0000lt":"c","q":1})"},
      {"repeated names", R"({"a":1,"b":[1,2,3],"a":2,"c":{"d":1,"d":[2]}})"},
      {"repeated escaped names", R"({"a":1,"\u0061":2,"b":3})"},
      {"empty containers", R"({"a":{},"b":[],"c":[{}],"d":[[]]})"},
      {"long string", "{\"s\":\"" + std::string(300, 'x') + "\",\"ticket\":\"" + std::string(200, 'y') + "\"}"},
      {"long number", "[" + std::string(300, '7') + ",1]"},
      {"long name", "{\"" + std::string(300, 'n') + "\":1,\"m\":2}"},
      {"nesting at the bound", Nested(512, "1")},
      {"nesting past the bound", Nested(513, "1")},
      {"nesting past the bound, deep inside a run", "[1,2," + Nested(512, "") + "]"},
      {"nesting at the bound inside a run", "[1,2," + Nested(511, "") + "]"},
      {"nesting past the bound by a container of blanks", Nested(512, "[" + std::string(100, ' ') + "]")},
      // Not JSON:
      {"empty", ""},
      {"blank", "  \n"},
      {"truncated", R"({"status":"done","results":[{"id":"a")"},
      {"trailing comma in an array", "[1,2,]"},
      {"trailing comma in an object", R"({"a":1,})"},
      {"missing comma", "[1 2]"},
      {"missing colon", R"({"a" 1})"},
      {"name not a string", "{a:1}"},
      {"number as a name", "{1:1}"},
      {"second value", "[1] [2]"},
      {"garbage after", R"({"a":1}x)"},
      {"mismatched brackets", R"({"a":[1,2}])"},
      {"closing first", "]"},
      {"comment", "[1, /* no */ 2]"},
      {"bad literal", "[tru, 1]"},
      {"leading zero", "[01, 1]"},
      {"bare control character in a string", "[\"a\x01b\", 1]"},
      {"invalid UTF-8 in a string", "[\"a\xC3\x28\", 1]"},
      {"invalid UTF-8 in a name", "{\"\xFF\":1,\"b\":2}"},
      {"zero byte inside", std::string("[1,2\0, 3]", 9)},
      {"zero byte in a string", std::string("[\"a\0b\",1]", 9)},
      {"unterminated string", "[\"abc, 1]"},
      {"lone colon", "[1:2]"},
      {"comma first", "[,1]"},
      {"unclosed", "[1,2"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ExpectSameAsPlatform(text);
  }
}

// Documents built from a fixed seed, then cut and damaged at fixed places.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : state_(seed) {}

  std::string Value(int depth) {
    // From depth 6 on only the four scalar kinds are drawn, which ends the recursion: at most six
    // containers lie inside each other, far from the nesting bound.
    const std::uint32_t kind = Next() % (depth > 5 ? 4 : 7);
    switch (kind) {
      case 0:
        // Whole parts run from -1000 to 999; a draw of 999 gives -1, or -1.25 with the fraction.
        return std::to_string(static_cast<int>(Next() % 2000) - 1000) + (Next() % 2 ? ".25" : "");
      case 1:
        return Next() % 2 ? "true" : "null";
      case 2:
        return "\"" + Word() + "\"";
      case 3:
        return Next() % 3 == 0 ? "\"a\\nb\\u00e9\"" : "\"" + Word() + "\"";
      case 4:
      case 5: {
        std::string out = "[";
        const std::uint32_t n = Next() % 6;
        // Blanks may also stand before the closing bracket, so an array of no elements can come
        // out as brackets around blanks only.
        for (std::uint32_t i = 0; i < n; ++i) out += (i ? "," : "") + Blanks() + Value(depth + 1);
        return out + Blanks() + "]";
      }
      default: {
        std::string out = "{";
        const std::uint32_t n = Next() % 6;
        for (std::uint32_t i = 0; i < n; ++i) {
          // The index keeps the other names of an object apart, so "ticket" is the only one that
          // can repeat within it, which covers repeated names and masking together.
          const std::string key = Next() % 5 == 0 ? "ticket" : Word() + std::to_string(i);
          out += (i ? "," : "") + Blanks() + "\"" + key + "\"" + Blanks() + ":" + Value(depth + 1);
        }
        return out + "}";
      }
    }
  }

  std::uint32_t Next() {
    // Unsigned arithmetic wraps at 32 bits by definition. The low bits of such a sequence repeat
    // quickly (the lowest just alternates), so they are shifted out before callers take a
    // remainder.
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::string Word() {
    // No word needs escaping in JSON, so they can be put between quotes as they are. The remainder
    // below must match the number of words.
    static const char* const kWords[] = {"a", "done", "GWP", "value", "x y", "Ticket", "50%"};
    return kWords[Next() % 7];
  }
  std::string Blanks() { return Next() % 4 == 0 ? " \n " : ""; }

  std::uint32_t state_;
};

TEST(JsonStream, GeneratedDocumentsAndTheirDamagedCopies) {
  // One generator serves documents and damage alike, so a draw added or removed anywhere changes
  // all that follows.
  Generator generator(20261223);
  for (int i = 0; i < 150; ++i) {
    const std::string text = generator.Value(0);
    SCOPED_TRACE("document " + std::to_string(i) + ": " + text);
    ExpectSameAsPlatform(text);
    // A document can be a single digit, which leaves too little to damage.
    if (text.size() < 2) continue;
    const std::size_t at = generator.Next() % text.size();
    // A damaged copy may still be JSON, as when 123 is cut to 12 or a blank is removed, so it is
    // compared with the platform and not simply expected to fail.
    ExpectSameAsPlatform(text.substr(0, at));                                                    // cut short
    ExpectSameAsPlatform(text.substr(0, at) + text.substr(at + 1));                              // a byte gone
    // The remainder of 4 picks a comma, a closing brace, a closing bracket or a quote, never the
    // literal's terminating zero.
    ExpectSameAsPlatform(text.substr(0, at) + ",}]\""[generator.Next() % 4] + text.substr(at));  // a byte more
  }
}

// The size the streaming is for: a large array of small objects, written in runs at the default
// chunk, the same bytes as the whole-document formatting.
TEST(JsonStream, ALargeAnswerIsWrittenInManyPiecesWithTheSameBytes) {
  std::string text = "{\"status\":\"done\",\"results\":[";
  for (int i = 0; i < 20000; ++i) {
    // Each object takes 72 bytes plus the index twice, so number 7 takes 74 and the whole text
    // comes to over 1.6 million bytes.
    text += (i ? "," : "") + std::string("{\"physicalid\":\"prd-") + std::to_string(i) +
            "\",\"metric\":\"GWP\",\"value\":" + std::to_string(i) + ".5,\"pass\":true,\"ticket\":\"t\"}";
  }
  text += "]}";
  // If the default chunk grew near the size of the text, the piece counts below would prove
  // nothing; this stops the test first.
  ASSERT_GT(text.size(), 4 * kordq_cli::kJsonStreamChunk);
  for (const Options& o : kOptions) {
    SCOPED_TRACE(o.name);
    KorUnicodeString expected;
    ASSERT_GE(KorOmxJsonFormat(KorUnicodeString(std::string_view(text)), expected, o.options), 0);
    std::string written;
    std::size_t pieces = 0, largest = 0;
    ASSERT_TRUE(StreamJsonFormat(text, o.options, [&](std::string_view piece) {
      written.append(piece);
      ++pieces;
      largest = std::max(largest, piece.size());
    }));
    EXPECT_EQ(written, expected.Utf8());
    EXPECT_GT(pieces, 4u) << "written in pieces, not as one document";
    // The count alone would pass with one huge piece and a few tiny ones; this also rules out a
    // piece holding half of the output.
    EXPECT_LT(largest, written.size() / 2);
  }
}

}  // namespace
