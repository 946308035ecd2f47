// Which bytes of a text from outside reach a terminal, and in what form.
#include <gtest/gtest.h>

#include <string>

#include "TerminalText.h"

namespace {

using kordq_cli::ControlEscaper;
using kordq_cli::EscapeControls;
using kordq_cli::Layout;

struct Case {
  const char* name;
  std::string in;
  std::string oneLine;  // as a line of standard error
  std::string lines;    // as an answer on a terminal
};

const Case kCases[] = {
    {"plain text and valid UTF-8 pass", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 \\x1B",
     "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 \\x1B", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 \\x1B"},
    {"title, clear and colour", "\x1B]0;x\x07\x1B[2J\x1B[1;31mFAKE", "\\x1B]0;x\\x07\\x1B[2J\\x1B[1;31mFAKE",
     "\\x1B]0;x\\x07\\x1B[2J\\x1B[1;31mFAKE"},
    {"newline, carriage return, tab", "a\nb\rc\td", "a\\nb\\rc\td", "a\nb\\rc\td"},
    {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F", "a\\x00b\\x7F"},
    // U+009B is the one-character CSI; U+00A0 (C2 A0) is no control.
    {"C1 characters in UTF-8",
     "\xC2\x9B"
     "2J\xC2\x80\xC2\x9F\xC2\xA0",
     "\\u009B2J\\u0080\\u009F\xC2\xA0", "\\u009B2J\\u0080\\u009F\xC2\xA0"},
    {"stray bytes 0x80 to 0x9F",
     "\x9B"
     "2J\x80\x9F\xA0",
     "\\x9B2J\\x80\\x9F\xA0", "\\x9B2J\\x80\\x9F\xA0"},
    // A lead byte that its continuation does not follow: the continuation stands alone.
    {"broken sequences",
     "\xE1\x9B"
     "A\xF0\x9F\x98"
     "B\xC3",
     "\xE1\\x9BA\xF0\\x9F\\x98"
     "B\xC3",
     "\xE1\\x9BA\xF0\\x9F\\x98"
     "B\xC3"},
    // Overlong and surrogate forms are not valid UTF-8: their continuation bytes are strays.
    {"overlong and surrogate forms", "\xE0\x82\x9B \xED\xA0\x80 \xC1\x9B", "\xE0\\x82\\x9B \xED\xA0\\x80 \xC1\\x9B",
     "\xE0\\x82\\x9B \xED\xA0\\x80 \xC1\\x9B"},
};

TEST(TerminalText, EscapesEveryControlAndOnlyThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControls(c.in, Layout::OneLine), c.oneLine);
    EXPECT_EQ(EscapeControls(c.in, Layout::Lines), c.lines);
    // Escaping what was escaped changes nothing.
    EXPECT_EQ(EscapeControls(c.oneLine, Layout::OneLine), c.oneLine);
  }
}

// However the text is cut into pieces, a sequence cut between two of them comes out as if whole.
TEST(TerminalText, APieceMayEndInsideASequence) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      SCOPED_TRACE(cut);
      ControlEscaper escaper(Layout::Lines);
      std::string out;
      escaper.Write(std::string_view(c.in).substr(0, cut), out);
      escaper.Write(std::string_view(c.in).substr(cut), out);
      escaper.Finish(out);
      EXPECT_EQ(out, c.lines);
      EXPECT_EQ(escaper.Escaped(), c.lines != c.in);
    }
  }
}

}  // namespace
