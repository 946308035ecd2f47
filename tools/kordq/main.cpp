// kordq: drives every public operation of KorDQSustainabilityWrapper from the command line.
//
// The session (tenant, start-up arguments, security context, tickets) comes from --session or
// KOR_SESSION; the answer goes to standard output, problems to standard error, one line each.
// Exit status: 0 success, 1 the operation failed, 2 the command line or the session is wrong.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Causes.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Demo.h"
#include "Doctor.h"
#include "Exchanges.h"
#include "InputFiles.h"
#include "KorAssert.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityTrace.h"
#include "KorGetEnv.h"
#include "KorHttpDiagnostics.h"
#include "KorHttpSettings.h"
#include "KorLifErrorManager.h"
#include "KorSecretMask.h"
#include "KorSession.h"
#include "KorTrace.h"
#include "Output.h"
#include "Signals.h"
#include "Version.h"
#include "WaitingLine.h"
#include "WireTrace.h"

namespace {

using namespace kordq_cli;

constexpr int kUsage = 2;

// --json, whether or not the rest of the command line could be read.
bool jsonWanted = false;

// A usage error: its line on standard error and, with --json, its object on standard output.
int UsageLine(const std::string& given) {
  // The line may quote the command line, where a URL can carry a password.
  const std::string line = KorSecretMaskText(given);
  std::fprintf(stderr, "kordq: %s\n", Printable(line).c_str());
  if (jsonWanted) WriteFailureObject(KOR_E_INVALIDARG, line);
  return kUsage;
}

int UsageError(const std::string& message) { return UsageLine(message + " (see kordq --help)"); }

bool JsonAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--json") return true;
  }
  return false;
}

// The dispatcher's view of the command table.
struct Command {
  CommandKind kind;
  Outcome (*run)(Context&, const Invocation&);
  bool session;
};

constexpr Command kCommands[] = {
#define KORDQ_COMMAND_RUNNER(kind, name, help, setup, runner, session) {CommandKind::kind, &(runner), (session)},
    KORDQ_COMMANDS(KORDQ_COMMAND_RUNNER)
#undef KORDQ_COMMAND_RUNNER
};

const Command& FindCommand(CommandKind kind) {
  for (const Command& command : kCommands)
    if (command.kind == kind) return command;
  return kCommands[0];  // the parser gives only commands of the table
}

// Makes the session of --session or KOR_SESSION the one in force and starts --record; 0, or the
// exit status when it cannot.
int UseSession(const Invocation& inv, Output& output) {
  const char* fromEnvironment = KorGetEnv("KOR_SESSION");
  const std::string path = !inv.sessionFile.empty() ? inv.sessionFile : (fromEnvironment ? fromEnvironment : "");
  if (path.empty()) return UsageLine("no session: pass --session FILE or set KOR_SESSION");
  if (std::string reason; KorSessionLoadFile(path.c_str(), &reason) < 0) {
    return UsageLine("cannot use the session file " + path + ": " + reason +
                     "; fix it or pass another with --session FILE");
  }
  output.LearnSecrets();
  // A misspelt member reads as a missing one; said before anything runs on it.
  std::vector<std::string> warnings;
  if (KorSessionWarnings(warnings) == KOR_E_OUTOFMEMORY) throw std::bad_alloc();
  for (const std::string& warning : warnings)
    output.Problem("kordq: warning: session file " + path + ": " + Printable(warning));
  if (inv.strict && !warnings.empty()) {
    return UsageLine("--strict: the session file " + path + " has " + std::to_string(warnings.size()) +
                     (warnings.size() == 1 ? " warning" : " warnings") + " (above): fix it, or run without --strict");
  }
  if (inv.recordDir.empty()) return 0;
  // Read the same way the session was: a file swapped for a FIFO meanwhile cannot block.
  std::string sessionText;
  if (const KorHRESULT rc = ReadWholeFile(path, sessionText); rc < 0) {
    return UsageLine("cannot read the session file " + path + " again to record it (code " + CodeText(rc) + ")");
  }
  std::string error;
  // Records are JSON and form bodies: credential fields are masked whatever their length.
  const auto mask = [](std::string_view text) { return KorSecretMaskFields(text); };
  if (!StartRecording(inv.recordDir, sessionText, mask, error)) return UsageLine(error);
  return 0;
}

// Everything after the stop handlers; may throw (a lack of memory, above all).
int Run(int argc, char** argv) {
  jsonWanted = JsonAsked(argc, argv);
  SetStopReportsJson(jsonWanted);
  Invocation inv;
  const ParseResult parsed = ParseCommandLine(argc, argv, inv);
  if (parsed.status == ParseStatus::Help) {
    WriteAnswer(parsed.text);
    return 0;
  }
  if (parsed.status == ParseStatus::Usage) return UsageError(parsed.text);
  if (parsed.status == ParseStatus::Version) {
    WriteAnswer(VersionText());
    return 0;
  }
  // A time-out of "abc" would run with the default in silence.
  std::vector<std::string> problems;
  if (KorHttpEnvironmentProblems(problems) == KOR_E_OUTOFMEMORY) throw std::bad_alloc();
  if (!problems.empty()) {
    std::string line;
    for (const std::string& problem : problems) line += (line.empty() ? "" : "; ") + Printable(problem);
    return UsageLine(line + ": fix or unset " + (problems.size() == 1 ? "it" : "them"));
  }

  Output output(inv.json, inv.verbose);
  WaitingLine waiting(output.Terminal());
  // A stop during an exchange cannot wait for it: the handler must know.
  AddExchangeWatcher([](const KorHttpExchangeReport&) { SetInExchange(true); },
                     [](const KorHttpExchangeReport&) { SetInExchange(false); });
  KeepExchanges();
  ErrorCollector errors(output);
  // The library must not call into these after they are gone, even when a command throws.
  struct Uninstall {
    ~Uninstall() {
      KorDQSustainabilityToolbox::SetPollObserver(nullptr, nullptr);
      KorLifErrorManager::SetInstance(nullptr);
    }
  } uninstall;
  KorLifErrorManager::SetInstance(&errors);
  KorDQSustainabilityToolbox::SetPollObserver(&Output::PollObserver, &output);
  if (inv.trace) {
    // Both channels, as KorDQTrace=1 has them: the library's lines and each failed exchange.
    KorDQSustainabilityTrace.SetMode(KorTraMode_On);
    KorHttpTrace().SetMode(KorTraMode_On);
  }
  if (inv.wire) {
    // One line of standard error each, masked and escaped as every other one.
    StartWireTrace([&output](const std::string& line) { output.Problem(line); });
  }
  // Internal reports (file and line) would double every error line; --verbose or --trace shows them.
  KorShowAssertionReports(inv.verbose || inv.trace);

  const Command& command = FindCommand(inv.command);
  int status = command.session ? UseSession(inv, output) : 0;
  if (status != 0) return status;
  Context context(output, errors);
  const Outcome outcome = command.run(context, inv);
  if (outcome.usage) {
    output.Report(outcome, errors.Take());  // its lines, and its object with --json
    status = kUsage;
  } else if (outcome.written) {
    status = outcome.failed ? 1 : 0;
  } else {
    status = output.Report(outcome, errors.Take());
  }
  // A recording with a record missing cannot be replayed: the run did not do what was asked.
  if (RecordFailed() && status == 0) status = 1;
  // What was said of the exchanges (a failure line, doctor's steps, the records) may lack one.
  if ((ExchangeMissed() || errors.Lost()) && status == 0) throw std::bad_alloc();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a stop must end the process at once whatever it is doing.
  InstallStopHandlers();

  int status = 1;
  try {
    status = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteFixed("kordq: out of memory\n");
    status = 1;
  } catch (const std::exception& e) {
    WriteFixed("kordq: unexpected failure: ");
    WriteFixed(e.what());
    WriteFixed("\n");
    status = 1;
  } catch (...) {
    WriteFixed("kordq: unexpected failure\n");
    status = 1;
  }
  status = FinishAnswer(status);
  // A call cancelled by a stop ends with the status the stop itself would have given.
  if (StopSignal() != 0) return 128 + StopSignal();
  return status;
}
