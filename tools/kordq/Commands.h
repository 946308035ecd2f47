// The commands of kordq, each a thin call of one library operation that turns its result
// into an Outcome. They run against the session in force (file or memory) and share one
// utilities object per Context, so that discovery runs once per session.
#ifndef KORDQ_COMMANDS_H
#define KORDQ_COMMANDS_H

#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "KorBaseUnknown.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "Output.h"

namespace kordq_cli {

class Context {
 public:
  Context(Output& output, ErrorCollector& errors) : output_(output), errors_(errors) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Output& Out() { return output_; }
  // Whether a stop may cancel the polling calls of this context (and kordq then end in order);
  // the demo says no: it ends at once, simulator and all.
  bool Cancellable() const { return cancellable_; }
  void SetCancellable(bool cancellable) { cancellable_ = cancellable; }
  ErrorCollector& Errors() { return errors_; }
  // Made on first use: its constructor runs the discovery (and may raise an error).
  KorDQSustainabilityWebServicesUtilities& Utilities();

 private:
  Output& output_;
  ErrorCollector& errors_;
  KorOwned<KorDQSustainabilityWebServicesUtilities> utilities_;
  bool cancellable_ = true;
};

Outcome Discover(Context& context);
Outcome Metrics(Context& context, const ProcessorArgs& args);
Outcome Missing(Context& context, const ProcessorArgs& args);
// `timeoutSeconds` bounds the whole polling (0: no bound); three failed exchanges in a row end it too.
Outcome Run(Context& context, const std::string& processor,
            const std::vector<std::pair<std::string, std::string>>& fields, int timeoutSeconds = 0);

// Failed exchanges in a row after which `run` gives up.
inline constexpr int kRunMaxConsecutiveFailures = 3;
Outcome Cockpit(Context& context, const std::string& name);
Outcome Formulas(Context& context, const std::string& query);
Outcome MetricKey(Context& context, const std::string& displayText);
// An answer file that cannot be read at all is a usage error (exit 2).
Outcome ErrorMessage(Context& context, const std::string& file);
// `headers` as CheckCallHeaders accepts them: one naming SecurityContext replaces the session's.
Outcome Call(Context& context, const std::string& url, const std::string* post,
             const std::vector<std::string>& headers);

// The runners of the command table (CommandTable.h): each command with its part of the invocation.
#define KORDQ_DECLARE_RUNNER(kind, name, help, setup, runner, session) \
  Outcome runner(Context& context, const Invocation& invocation);
KORDQ_COMMANDS(KORDQ_DECLARE_RUNNER)
#undef KORDQ_DECLARE_RUNNER

}  // namespace kordq_cli

#endif
