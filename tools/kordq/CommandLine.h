// The command line of kordq, read into plain values without running anything: main acts on
// the result, and the argument fuzz target calls the same function. It touches no session,
// no network and no global state, and prints nothing.
#ifndef KORDQ_COMMAND_LINE_H
#define KORDQ_COMMAND_LINE_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CommandTable.h"

namespace CLI {
class App;
}

namespace kordq_cli {

enum class CommandKind {
  None,
#define KORDQ_COMMAND_KIND(kind, ...) kind,
  KORDQ_COMMANDS(KORDQ_COMMAND_KIND)
#undef KORDQ_COMMAND_KIND
};

struct ProcessorArgs {
  std::string domain, ids, metrics;
  std::string compare = "gt", compareTo = "0", tolerance = "0";  // metrics-over only
};

struct Invocation {
  CommandKind command = CommandKind::None;
  std::string sessionFile;
  std::string recordDir;  // --record: every exchange written there, secrets masked
  bool trace = false, json = false, verbose = false;
  bool wire = false;    // -v: each exchange on standard error
  bool strict = false;  // the session's warnings are errors

  ProcessorArgs processorArgs;                              // metrics, missing
  std::string processor;                                    // run
  int timeoutSeconds = 1800;                                // run: overall bound of the polling; 0 for none
  std::vector<std::pair<std::string, std::string>> fields;  // run, checked by ParseField
  std::string name;   // cockpit name, formula query, display text, answer file or URL
  bool post = false;  // call
  std::string postData;
  std::vector<std::string> headers;  // call: --header, in the order given
};

enum class ParseStatus {
  Ok,     // `invocation` holds a command to run
  Help,   // `text` is the help to print on standard output; exit 0
  Usage,  // `text` is the one-line reason, without the "kordq: " prefix; exit 2
  // --version: main writes the versions (the parser touches no library); exit 0
  Version,
};

struct ParseResult {
  ParseStatus status = ParseStatus::Usage;
  std::string text;
};

ParseResult ParseCommandLine(int argc, const char* const* argv, Invocation& invocation);

// Builds the same parser and hands it to `visit` instead of parsing: the manual page and the
// shell completions are written from it (tools/manual), so they name what the parser accepts.
void VisitCommandLine(const std::function<void(const CLI::App&)>& visit);

// Splits NAME=VALUE; false (and a message) when the name is empty or holds a character that
// would change the form's shape.
bool ParseField(const std::string& text, std::pair<std::string, std::string>& field, std::string& message);

// Whether a header line is the security context line ("SecurityContext: ...", any letter case).
bool NamesSecurityContext(const std::string& line);
// The --header lines of `call`: "" when they are usable, else the one-line reason.
std::string CheckCallHeaders(const std::vector<std::string>& headers);

// A text from outside as one line of a message: its controls escaped (TerminalText.h), so that
// it can neither split the message that names it nor steer the terminal.
std::string Printable(const std::string& text);

}  // namespace kordq_cli

#endif
