#include "CommandLine.h"

#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

namespace kordq_cli {
namespace {

// CLI11 writes "--domain is required"; say which command it was for.
std::string Describe(const CLI::ParseError& e, const CLI::App& app) {
  std::string message = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr) return message;
  for (const CLI::App* sub : app.get_subcommands()) return sub->get_name() + ": " + message;
  return message;
}

ParseResult Usage(std::string text) {
  // One line, whatever the input held.
  return {ParseStatus::Usage, Printable(text)};
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

bool ParseField(const std::string& text, std::pair<std::string, std::string>& field, std::string& message) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    message = "\"" + text + "\" is not a field: write each field as NAME=VALUE";
    return false;
  }
  const std::string name = text.substr(0, eq);
  for (const char c : name) {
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

ParseResult ParseCommandLine(int argc, const char* const* argv, Invocation& inv) {
  inv = Invocation();
  CLI::App app{"Runs the operations of the sustainability KPI library against the services named by a session.",
               "kordq"};
  app.require_subcommand(0, 1);
  app.fallthrough();  // global options may also follow the command

  app.add_option("--session", inv.sessionFile, "Session file (default: the file named by KOR_SESSION)");
  app.add_option("--record", inv.recordDir, "Write every exchange (secrets masked) to DIR, for kpi-sim --replay DIR");
  app.add_flag("--trace", inv.trace, "Write the library's trace on standard error (tickets stay hidden)");
  app.add_flag("--json", inv.json, "Write one JSON object {code, ok, reason, answer, errors[, callError]} on standard output");
  app.add_flag("--verbose", inv.verbose, "Progress lines also when standard error is not a terminal");

  CLI::App* discover = app.add_subcommand("discover", "Show the tenant, deployment, server URL, KPI index URL and forwarded host");

  ProcessorArgs metricsArgs;
  CLI::App* metrics = app.add_subcommand("metrics", "Compute metrics over objects (processor GetOskaMetricsOver)");
  metrics->add_option("--domain", metricsArgs.domain, "Domain of the objects")->required();
  metrics->add_option("--ids", metricsArgs.ids, "Physical ids, separated by commas")->required();
  metrics->add_option("--metrics", metricsArgs.metrics, "Metric keys, separated by commas")->required();
  metrics->add_option("--compare", metricsArgs.compare, "Comparison: gt, ge, lt, le or eq")->capture_default_str();
  metrics->add_option("--compare-to", metricsArgs.compareTo, "Value to compare with")->capture_default_str();
  metrics->add_option("--tolerance", metricsArgs.tolerance, "Tolerance of the comparison")->capture_default_str();

  ProcessorArgs missingArgs;
  CLI::App* missing = app.add_subcommand("missing", "Find the data a metrics computation misses (processor GetOskaMissing)");
  missing->add_option("--domain", missingArgs.domain, "Domain of the objects")->required();
  missing->add_option("--ids", missingArgs.ids, "Physical ids, separated by commas")->required();
  missing->add_option("--metrics", missingArgs.metrics, "Metric keys, separated by commas")->required();

  std::vector<std::string> fieldTexts;
  CLI::App* run = app.add_subcommand("run", "Run a server processor as a recurrent call (polls every 5 s)");
  run->add_option("PROCESSOR", inv.processor, "Processor name")->required();
  run->add_option("FIELDS", fieldTexts, "Form fields NAME=VALUE (values are percent-encoded)");
  run->add_option("--timeout", inv.timeoutSeconds, "Give up after SECONDS of polling (0: never)")
      ->check(CLI::Range(0, 24 * 3600 * 365))
      ->capture_default_str();

  std::string cockpitName;
  CLI::App* cockpit = app.add_subcommand("cockpit", "List the metrics of a cockpit");
  cockpit->add_option("NAME", cockpitName, "Cockpit name")->required();

  std::string formulaQuery;
  CLI::App* formulas = app.add_subcommand("formulas", "Fetch the formula KPIs and ROs of the PLM server");
  formulas->add_option("QUERY", formulaQuery, "Query string, for instance name=carbon (sent as given)");

  std::string displayText;
  CLI::App* metricKey = app.add_subcommand("metric-key", "The metric key(s) of a display text");
  metricKey->add_option("DISPLAY-TEXT", displayText, "Display text, for instance \"Global warming\"")->required();

  std::string answerFile;
  CLI::App* errorMessage = app.add_subcommand("error-message", "The errors of a saved answer and their dictionary messages");
  errorMessage->add_option("ANSWER-FILE", answerFile, "File holding a service answer")->required();

  std::string url;
  CLI::App* call = app.add_subcommand("call", "Call any KPI web service by URL (GET, or POST with --post)");
  call->add_option("URL", url, "URL with its query")->required();
  CLI::Option* post = call->add_option("--post", inv.postData, "Send DATA as the body of a POST");
  call->add_option("--header", inv.header, "One more header line, NAME:VALUE");

  CLI::App* doctor = app.add_subcommand("doctor", "Run the discovery one exchange at a time and say what fails and what to check");

  CLI::App* demo = app.add_subcommand("demo", "Start kpi-sim and run every kind of call against it, for both layouts");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {ParseStatus::Help, app.help()};
  } catch (const CLI::CallForAllHelp&) {
    return {ParseStatus::Help, app.help("", CLI::AppFormatMode::All)};
  } catch (const CLI::ParseError& e) {
    return Usage(Describe(e, app));
  }

  const std::pair<CLI::App*, CommandKind> commands[] = {
      {discover, CommandKind::Discover},         {metrics, CommandKind::Metrics},   {missing, CommandKind::Missing},
      {run, CommandKind::Run},                   {cockpit, CommandKind::Cockpit},   {formulas, CommandKind::Formulas},
      {metricKey, CommandKind::MetricKey},       {errorMessage, CommandKind::ErrorMessage},
      {call, CommandKind::Call},                 {demo, CommandKind::Demo},
      {doctor, CommandKind::Doctor},
  };
  for (const auto& [sub, kind] : commands)
    if (sub->parsed()) inv.command = kind;
  if (inv.command == CommandKind::None) {
    return Usage("no command given: use discover, metrics, missing, run, cockpit, formulas, metric-key, "
                 "error-message, call, doctor or demo");
  }

  switch (inv.command) {
    case CommandKind::Metrics: inv.processorArgs = metricsArgs; break;
    case CommandKind::Missing: inv.processorArgs = missingArgs; break;
    case CommandKind::Cockpit: inv.name = cockpitName; break;
    case CommandKind::Formulas: inv.name = formulaQuery; break;
    case CommandKind::MetricKey: inv.name = displayText; break;
    case CommandKind::ErrorMessage: inv.name = answerFile; break;
    case CommandKind::Call: inv.name = url; break;
    default: break;
  }

  if (inv.command == CommandKind::Demo && !inv.recordDir.empty()) {
    return Usage("--record records a command against a session; the demo runs its own simulators");
  }
  // An empty name would post "processorName=" and poll a processor that cannot exist.
  if (inv.command == CommandKind::Run && inv.processor.empty()) return Usage("run: the PROCESSOR name is empty");
  for (const std::string& text : fieldTexts) {
    std::pair<std::string, std::string> field;
    std::string message;
    if (!ParseField(text, field, message)) return Usage("run: " + message);
    inv.fields.push_back(std::move(field));
  }
  if (inv.command == CommandKind::Call) {
    if (inv.name.empty()) return Usage("call: the URL is empty");
    inv.post = post->count() > 0;
    if (!inv.header.empty() && inv.header.find(':') == std::string::npos) {
      return Usage("call: --header takes a whole header line NAME:VALUE, not \"" + inv.header + "\"");
    }
    // A line break would smuggle in a header line of its own; the transport refuses it too,
    // but only after discovery has run, and without saying which line.
    if (inv.header.find_first_of("\r\n") != std::string::npos) {
      return Usage("call: --header \"" + Printable(inv.header) +
                   "\" holds a line break (CR or LF): give exactly one header line NAME:VALUE");
    }
  }
  return {ParseStatus::Ok, {}};
}

}  // namespace kordq_cli
