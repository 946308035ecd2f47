// The manual writer on texts that roff or the shells would read as their own syntax: a page
// or a completion must show such a text as it is, never act on it.
#include <gtest/gtest.h>

#include <string>

#include "ManualWriter.h"

namespace {

TEST(ManualWriter, RoffShowsTextAsWritten) {
  struct Case {
    const char* text;
    const char* roff;
  };
  const Case cases[] = {
      {"--session", "\\-\\-session"},                 // a bare "-" is a hyphen to roff, and breaks copy and search
      {"C:\\dir", "C:\\edir"},                        // a backslash starts an escape
      {".SH not a section", "\\&.SH not a section"},  // a line that starts with "." or "'" is a request
      {"first\n'second", "first\n\\&'second"},
      {"a.b 'c'", "a.b 'c'"},  // only at the start of a line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(manual::RoffText(c.text), c.roff);
  }
}

TEST(ManualWriter, ZshDescriptionsKeepTheirQuotesBracketsAndColons) {
  CLI::App app{"A tool: it's [bracketed]", "tool"};
  std::string value;
  app.add_option("--file", value, "Don't [ever]: use $HOME or `cmd`");
  app.add_subcommand("go", "Go: now, isn't it");

  // Single-quoted, so $HOME and `cmd` are not expanded; [ ] and : escaped, as _arguments and
  // _describe read them as the ends of a description.
  const std::string zsh = manual::ZshCompletion(app);
  EXPECT_NE(zsh.find("'--file''[Don'\\''t \\[ever\\]\\: use $HOME or `cmd`]:TEXT:_files'"), std::string::npos) << zsh;
  EXPECT_NE(zsh.find("'go:Go\\: now, isn'\\''t it'"), std::string::npos) << zsh;
}

}  // namespace
