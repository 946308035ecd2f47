// kordq: drives every public operation of KorDQSustainabilityWrapper from the command line.
//
// The session (tenant, start-up arguments, security context, tickets) comes from --session or
// KOR_SESSION; the answer goes to standard output, problems to standard error, one line each.
// Exit status: 0 success, 1 the operation failed, 2 the command line or the session is wrong.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Demo.h"
#include "KorAssert.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityTrace.h"
#include "KorGetEnv.h"
#include "KorLifErrorManager.h"
#include "KorSession.h"
#include "Output.h"

namespace {

using namespace kordq_cli;

constexpr int kUsage = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "kordq: %s (see kordq --help)\n", message.c_str());
  return kUsage;
}

// CLI11 writes "--domain is required"; say which command it was for.
std::string Describe(const CLI::ParseError& e, const CLI::App& app) {
  std::string message = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr) return message;
  for (const CLI::App* sub : app.get_subcommands()) return sub->get_name() + ": " + message;
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the operations of the sustainability KPI library against the services named by a session.",
               "kordq"};
  app.require_subcommand(0, 1);
  app.fallthrough();  // global options may also follow the command

  std::string sessionFile;
  bool trace = false, json = false, verbose = false;
  app.add_option("--session", sessionFile, "Session file (default: the file named by KOR_SESSION)");
  app.add_flag("--trace", trace, "Write the library's trace on standard error (tickets stay hidden)");
  app.add_flag("--json", json, "Write one JSON object {code, answer, errors[, callError]} on standard output");
  app.add_flag("--verbose", verbose, "Progress lines also when standard error is not a terminal");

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

  std::string processor;
  std::vector<std::string> fieldTexts;
  CLI::App* run = app.add_subcommand("run", "Run a server processor as a recurrent call (polls every 5 s)");
  run->add_option("PROCESSOR", processor, "Processor name")->required();
  run->add_option("FIELDS", fieldTexts, "Form fields NAME=VALUE (values are percent-encoded)");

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

  std::string url, postData, header;
  CLI::App* call = app.add_subcommand("call", "Call any KPI web service by URL (GET, or POST with --post)");
  call->add_option("URL", url, "URL with its query")->required();
  CLI::Option* post = call->add_option("--post", postData, "Send DATA as the body of a POST");
  call->add_option("--header", header, "One more header line, NAME:VALUE");

  CLI::App* demo = app.add_subcommand("demo", "Start kpi-sim and run every kind of call against it, for both layouts");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(Describe(e, app));
  }
  if (app.get_subcommands().empty()) {
    return UsageError("no command given: use discover, metrics, missing, run, cockpit, formulas, metric-key, "
                      "error-message, call or demo");
  }

  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& text : fieldTexts) {
    std::pair<std::string, std::string> field;
    std::string message;
    if (!ParseField(text, field, message)) return UsageError("run: " + message);
    fields.push_back(std::move(field));
  }
  if (call->parsed() && url.empty()) return UsageError("call: the URL is empty");
  if (!header.empty() && header.find(':') == std::string::npos) {
    return UsageError("call: --header takes a whole header line NAME:VALUE, not \"" + header + "\"");
  }

  Output output(json, verbose);
  ErrorCollector errors(output);
  KorLifErrorManager::SetInstance(&errors);
  KorDQSustainabilityToolbox::SetPollObserver(&Output::PollObserver, &output);
  if (trace) KorDQSustainabilityTrace.SetMode(KorTraMode_On);
  // Internal reports (file and line) would double every error line; --verbose or --trace shows them.
  KorShowAssertionReports(verbose || trace);

  int status = 0;
  try {
    if (demo->parsed()) {
      status = RunDemo(output, errors);
    } else {
      const char* fromEnvironment = KorGetEnv("KOR_SESSION");
      const std::string path = !sessionFile.empty() ? sessionFile : (fromEnvironment ? fromEnvironment : "");
      if (path.empty()) {
        std::fprintf(stderr, "kordq: no session: pass --session FILE or set KOR_SESSION\n");
        status = kUsage;
      } else if (std::string reason; KorSessionLoadFile(path.c_str(), &reason) < 0) {
        std::fprintf(stderr, "kordq: cannot use the session file %s: %s; fix it or pass another with --session FILE\n",
                     path.c_str(), reason.c_str());
        status = kUsage;
      } else {
        output.LearnSecrets();
        Context context(output, errors);
        Outcome outcome;
        bool usable = true;
        if (discover->parsed()) outcome = Discover(context);
        else if (metrics->parsed()) outcome = Metrics(context, metricsArgs);
        else if (missing->parsed()) outcome = Missing(context, missingArgs);
        else if (run->parsed()) outcome = Run(context, processor, fields);
        else if (cockpit->parsed()) outcome = Cockpit(context, cockpitName);
        else if (formulas->parsed()) outcome = Formulas(context, formulaQuery);
        else if (metricKey->parsed()) outcome = MetricKey(context, displayText);
        else if (errorMessage->parsed()) outcome = ErrorMessage(context, answerFile, usable);
        else if (call->parsed()) outcome = Call(context, url, post->count() ? &postData : nullptr, header);
        if (!usable) {
          for (const std::string& problem : outcome.problems) output.Problem(problem);
          status = kUsage;
        } else {
          status = output.Report(outcome, errors.Take());
        }
      }
    }
  } catch (const std::bad_alloc&) {
    output.Problem("kordq: out of memory");
    status = 1;
  } catch (const std::exception& e) {
    output.Problem(std::string("kordq: unexpected failure: ") + e.what());
    status = 1;
  }

  KorDQSustainabilityToolbox::SetPollObserver(nullptr, nullptr);
  KorLifErrorManager::SetInstance(nullptr);
  std::fflush(stdout);
  return status;
}
