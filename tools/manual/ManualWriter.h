// ManualWriter: a tool's manual page (roff, section 1) and its bash and zsh completions, written
// from the tool's own CLI11 parser, so that all three name exactly the commands and options the
// parser accepts.
//
//   kordq_cli::VisitCommandLine([&](const CLI::App& app) { page = manual::ManPage(app, about); });
#ifndef KORDQ_MANUAL_WRITER_H
#define KORDQ_MANUAL_WRITER_H

#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace manual {

// What the parser does not know: the version, a one-line summary for NAME, and sections that
// follow the options (ENVIRONMENT, EXIT STATUS, FILES, SEE ALSO...), each a list of
// (term, text) entries; an empty term gives a plain paragraph.
struct About {
  std::string version;  // "1.0.0"
  std::string summary;  // "run the operations of ..."
  struct Section {
    std::string title;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections;
};

std::string ManPage(const CLI::App& app, const About& about);
std::string BashCompletion(const CLI::App& app);
std::string ZshCompletion(const CLI::App& app);

// Text as roff shows it literally: backslashes and minus signs escaped, no line that starts
// with a control character.
std::string RoffText(const std::string& text);

}  // namespace manual

#endif
