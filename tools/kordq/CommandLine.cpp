/*
 * Turns argv into an Invocation, or into a help text, a version request or a one-line usage error.
 * Parse builds a CLI11 parser from the command table; each entry's setup function binds its
 * options straight to the Invocation and may return a check, which runs only after CLI11 has
 * accepted the line and only for the command that was given. ParseCommandLine and VisitCommandLine
 * share that one builder, the second stopping before anything is parsed. Usage errors all leave
 * through Usage, which makes them a single printable line.
 */
#include "CommandLine.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>

#include <CLI/CLI.hpp>

#include "TerminalText.h"

namespace kordq_cli {
namespace {

// CLI11 writes "--domain is required"; say which command it was for.
std::string Describe(const CLI::ParseError& e, const CLI::App& app) {
  // A missing option of metrics comes out as "metrics: --domain is required". The loop returns on
  // its first turn, as at most one command can have been parsed; other kinds of error keep CLI11's
  // words.
  std::string message = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr) return message;
  for (const CLI::App* sub : app.get_subcommands()) return sub->get_name() + ": " + message;
  return message;
}

ParseResult Usage(const std::string& text) {
  // One line, whatever the input held.
  return {ParseStatus::Usage, Printable(text)};
}

}  // namespace

std::string Printable(const std::string& text) { return EscapeControls(text, Layout::OneLine); }

bool ParseField(const std::string& text, std::pair<std::string, std::string>& field, std::string& message) {
  const std::size_t eq = text.find('=');
  // Position 0 means an empty name. Only the first equals sign splits, so "a=b=c" gives the name
  // "a" and the value "b=c", and "a=" gives an empty value.
  if (eq == std::string::npos || eq == 0) {
    message = "\"" + text + "\" is not a field: write each field as NAME=VALUE";
    return false;
  }
  const std::string name = text.substr(0, eq);
  for (const char c : name) {
    // Written as ASCII ranges so that the locale has no say. These characters need no
    // percent-encoding, which matters because Run encodes the values but sends the names as they
    // are.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (!plain) {
      message = "field name \"" + name + "\" may hold only letters, digits and - _ . ~: rename the field";
      return false;
    }
  }
  field = {name, text.substr(eq + 1)};
  return true;
}

bool NamesSecurityContext(const std::string& line) {
  static constexpr std::string_view kName = "securitycontext";
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  // Blanks before the colon are dropped, so "SecurityContext : x" matches too; blanks before the
  // name are kept, and the length test then refuses the line.
  std::string_view name = std::string_view(line).substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kName[i]) return false;
  }
  return true;
}

std::string CheckCallHeaders(const std::vector<std::string>& headers) {
  // Counts the two kinds apart: one line of each passes, while two ordinary lines give own = 2 and
  // are refused below. Call relies on this, since it has one place for each kind.
  int own = 0, context = 0;
  for (const std::string& header : headers) {
    // The transport refuses a line without a name before its colon; said here before discovery runs.
    if (header.find(':') == std::string::npos || header[0] == ':') {
      return "call: --header takes a whole header line NAME:VALUE, not \"" + header + "\"";
    }
    // A line break would smuggle in a header line of its own; the transport refuses it too,
    // but only after discovery has run, and without saying which line.
    if (header.find_first_of("\r\n") != std::string::npos) {
      return "call: --header \"" + Printable(header) +
             "\" holds a line break (CR or LF): give exactly one header line NAME:VALUE";
    }
    ++(NamesSecurityContext(header) ? context : own);
  }
  // The library's call carries two lines: the security context and one more.
  if (own > 1 || context > 1) {
    return "call: the call carries one header line of your own and the security context: give --header at most "
           "once, and once more naming SecurityContext to replace the session's";
  }
  return {};
}

namespace {

// What a command checks once CLI11 has read its options: "" when all is well, else the one-line
// reason.
using Check = std::function<std::string()>;

// A null Check means there is nothing left to verify; Parse tests for it before calling.
Check SetupNothing(CLI::App&, Invocation&) { return nullptr; }

void ProcessorOptions(CLI::App& command, ProcessorArgs& args) {
  command.add_option("--domain", args.domain, "Domain of the objects")->required();
  command.add_option("--ids", args.ids, "Physical ids, separated by commas")->required();
  command.add_option("--metrics", args.metrics, "Metric keys, separated by commas")->required();
}

Check SetupMetrics(CLI::App& command, Invocation& inv) {
  ProcessorOptions(command, inv.processorArgs);
  command.add_option("--compare", inv.processorArgs.compare, "Comparison: gt, ge, lt, le or eq")->capture_default_str();
  command.add_option("--compare-to", inv.processorArgs.compareTo, "Value to compare with")->capture_default_str();
  command.add_option("--tolerance", inv.processorArgs.tolerance, "Tolerance of the comparison")->capture_default_str();
  return nullptr;
}

Check SetupMissing(CLI::App& command, Invocation& inv) {
  ProcessorOptions(command, inv.processorArgs);
  return nullptr;
}

Check SetupRun(CLI::App& command, Invocation& inv) {
  // CLI11 writes into this vector after SetupRun has returned, so it lives on the heap and the
  // returned check shares its ownership.
  auto fieldTexts = std::make_shared<std::vector<std::string>>();
  command.add_option("PROCESSOR", inv.processor, "Processor name")->required();
  command.add_option("FIELDS", *fieldTexts, "Form fields NAME=VALUE (values are percent-encoded)");
  // The upper bound is 31,536,000 seconds, a year of 365 days.
  command.add_option("--timeout", inv.timeoutSeconds, "Give up after SECONDS of polling (0: never)")
      ->check(CLI::Range(0, 24 * 3600 * 365))
      ->capture_default_str();
  return [&inv, fieldTexts]() -> std::string {
    // An empty name would post "processorName=" and poll a processor that cannot exist.
    if (inv.processor.empty()) return "run: the PROCESSOR name is empty";
    // Fields are appended in the order given, repeated names included; the first bad one ends the
    // check with its message.
    for (const std::string& text : *fieldTexts) {
      std::pair<std::string, std::string> field;
      std::string message;
      if (!ParseField(text, field, message)) return "run: " + message;
      inv.fields.push_back(std::move(field));
    }
    return {};
  };
}

Check SetupCockpit(CLI::App& command, Invocation& inv) {
  command.add_option("NAME", inv.name, "Cockpit name")->required();
  return nullptr;
}

Check SetupFormulas(CLI::App& command, Invocation& inv) {
  command.add_option("QUERY", inv.name, "Query string, for instance name=carbon (sent as given)");
  return nullptr;
}

Check SetupMetricKey(CLI::App& command, Invocation& inv) {
  command.add_option("DISPLAY-TEXT", inv.name, "Display text, for instance \"Global warming\"")->required();
  return nullptr;
}

Check SetupErrorMessage(CLI::App& command, Invocation& inv) {
  command.add_option("ANSWER-FILE", inv.name, "File holding a service answer")->required();
  return nullptr;
}

Check SetupCall(CLI::App& command, Invocation& inv) {
  command.add_option("URL", inv.name, "URL with its query")->required();
  // The option itself is kept for the check below, because an empty postData cannot tell --post ""
  // from no --post at all.
  CLI::Option* post = command.add_option("--post", inv.postData, "Send DATA as the body of a POST");
  // Each --header takes exactly one value, so a URL written after it is not swallowed as a second
  // header; TakeAll then gathers the values of every repetition in order.
  command
      .add_option("--header", inv.headers,
                  "One more header line, NAME:VALUE; repeatable (one naming SecurityContext replaces the "
                  "session's)")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return [&inv, post]() -> std::string {
    if (inv.name.empty()) return "call: the URL is empty";
    // A count above zero makes this a POST, even when the body is empty.
    inv.post = post->count() > 0;
    return CheckCallHeaders(inv.headers);
  };
}

Check SetupDemo(CLI::App&, Invocation& inv) {
  return [&inv]() -> std::string {
    if (!inv.recordDir.empty()) return "--record records a command against a session; the demo runs its own simulators";
    return {};
  };
}

struct CommandEntry {
  CommandKind kind;
  const char* name;
  const char* help;
  Check (*setup)(CLI::App&, Invocation&);
};

// The macro takes the runner and session columns but drops them, so this file never names a
// runner. The order is that of KORDQ_COMMANDS, and Parse depends on it when it matches parsers to
// entries by index.
constexpr CommandEntry kCommandEntries[] = {
#define KORDQ_COMMAND_ENTRY(kind, name, help, setup, runner, session) {CommandKind::kind, (name), (help), &(setup)},
    KORDQ_COMMANDS(KORDQ_COMMAND_ENTRY)
#undef KORDQ_COMMAND_ENTRY
};

// "discover, metrics, ..., doctor or demo"
std::string CommandNames() {
  std::string names;
  const std::size_t count = std::size(kCommandEntries);
  for (std::size_t i = 0; i < count; ++i) {
    // The separator goes before each name but the first: " or " when the name is the last one, ",
    // " otherwise.
    if (i) names += i + 1 == count ? " or " : ", ";
    names += kCommandEntries[i].name;
  }
  return names;
}

// A command's help with the global options after its own: they may follow the command too.
std::string HelpText(const CLI::App& app, CLI::AppFormatMode mode) {
  std::string text = app.help("", mode);
  // With no command on the line, the text is the program's own help, which lists these options
  // already.
  if (app.get_subcommands().empty()) return text;
  std::vector<const CLI::Option*> globals;
  for (const CLI::Option* option : app.get_options())
    if (option != app.get_help_ptr() && option != app.get_help_all_ptr()) globals.push_back(option);
  const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  // Used when the parser's formatter is not a CLI::Formatter and the cast gives null. The loop
  // below leaves a single line feed at the end, so that the added group follows without a growing
  // gap.
  const CLI::Formatter plain;
  while (text.size() > 1 && text.back() == '\n' && text[text.size() - 2] == '\n') text.pop_back();
  return text +
         (formatter ? *formatter : plain).make_group("Global options (before or after the command)", false, globals);
}

}  // namespace

namespace {

ParseResult Parse(int argc, const char* const* argv, Invocation& inv,
                  const std::function<void(const CLI::App&)>* visit) {
  // Starts from the defaults, so nothing of an earlier parse remains; the run check, for one,
  // appends to fields.
  inv = Invocation();
  CLI::App app{"Runs the operations of the sustainability KPI library against the services named by a session.",
               "kordq"};
  // Zero commands are let through here so that the end of Parse can answer with the list of
  // command names.
  app.require_subcommand(0, 1);
  app.fallthrough();  // global options may also follow the command

  app.add_option("--session", inv.sessionFile, "Session file (default: the file named by KOR_SESSION)");
  app.add_option("--record", inv.recordDir, "Write every exchange (secrets masked) to DIR, for kpi-sim --replay DIR");
  app.add_flag("--trace", inv.trace,
               "Write the library's trace and the failed exchanges on standard error (tickets stay hidden)");
  app.add_flag("--json", inv.json,
               "Write one JSON object {code, ok, reason, answer, errors[, callError]} on standard output");
  app.add_flag("--verbose", inv.verbose, "Progress lines also when standard error is not a terminal");
  // The version text is left empty because the flag only has to raise CallForVersion; the caller
  // writes the versions.
  app.set_version_flag("--version", std::string(), "Show the versions of kordq and of the HTTP and TLS libraries");
  app.add_flag("-v,--verbose-wire", inv.wire,
               "Show each exchange on standard error: request and answer heads, timings, sizes (secrets masked)");
  app.add_flag("--strict", inv.strict, "Take the session's warnings (an unknown member, say) as errors (exit 2)");

  // Only the command that is parsed writes into `inv`: CLI11 assigns the options given.
  std::vector<std::pair<CLI::App*, Check>> commands;
  // One parser is added for each table entry, so commands[i] and kCommandEntries[i] stay the same
  // command. The checks keep references to inv and to the options of app, and so are good only
  // within this call.
  for (const CommandEntry& entry : kCommandEntries) {
    CLI::App* command = app.add_subcommand(entry.name, entry.help);
    commands.emplace_back(command, entry.setup(*command, inv));
  }

  // The status returned here carries no meaning; VisitCommandLine ignores it.
  if (visit != nullptr) {
    (*visit)(app);
    return {ParseStatus::Help, {}};
  }
  // The help and version requests are ParseErrors as well, so the general handler must come last
  // or it would report them as usage errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {ParseStatus::Help, HelpText(app, CLI::AppFormatMode::Normal)};
  } catch (const CLI::CallForAllHelp&) {
    return {ParseStatus::Help, HelpText(app, CLI::AppFormatMode::All)};
  } catch (const CLI::CallForVersion&) {
    return {ParseStatus::Version, {}};
  } catch (const CLI::ParseError& e) {
    return Usage(Describe(e, app));
  }

  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!commands[i].first->parsed()) continue;
    inv.command = kCommandEntries[i].kind;
    // An empty std::function tests as false, which is how commands without a check pass.
    if (const Check& check = commands[i].second) {
      if (std::string problem = check(); !problem.empty()) return Usage(problem);
    }
  }
  if (inv.command == CommandKind::None) return Usage("no command given: use " + CommandNames());
  return {ParseStatus::Ok, {}};
}

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv, Invocation& inv) {
  return Parse(argc, argv, inv, nullptr);
}

void VisitCommandLine(const std::function<void(const CLI::App&)>& visit) {
  // The setup functions need an Invocation to bind to, though nothing is parsed into this one.
  Invocation unused;
  Parse(0, nullptr, unused, &visit);
}

}  // namespace kordq_cli
