/*
 * Starts a simulator process for one layout after the other, puts the session it prints in force,
 * and runs the same six library commands against it. RunDemo checks that the simulator can be
 * executed, then RunLayout takes each layout from launch to session, steps and stop. Both layouts
 * report into one Steps object, whose status becomes the result. The session is process-wide
 * state, so the layouts run in sequence and each sets its own before making a Context.
 */
#include "Demo.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Commands.h"
#include "KorSession.h"
#include "Signals.h"

namespace kordq_cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long the simulator may take to announce itself, and to stop after SIGTERM.
constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStopTimeout{8};

// readlink adds no terminator, so the string is built from the returned length. A binary at
// /opt/bin/kordq gives "/opt/bin"; one directly under the root gives an empty string, which still
// works because the caller appends "/kpi-sim". If the link can't be read, the current directory is
// used.
std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

// Gathers the results of both layouts. The status only moves from 0 to 1, so a later success can't
// hide an earlier failure.
class Steps {
 public:
  Steps(Output& output, ErrorCollector& errors) : output_(output), errors_(errors) {}

  void Heading(const std::string& title) {
    if (!output_.Json()) output_.Line("\n=== " + title + " ===");
  }

  // The outcome is an argument, so the command has already finished when the title is printed and
  // its collected errors are taken.
  void Step(const std::string& title, const Outcome& outcome) {
    if (!output_.Json()) output_.Line("\n--- " + title + " ---");
    if (output_.Report(outcome, errors_.Take()) != 0) status_ = 1;
  }

  void Fail(const std::string& problem) {
    output_.Problem(problem);
    status_ = 1;
  }

  int Status() const { return status_; }

 private:
  Output& output_;
  ErrorCollector& errors_;
  int status_ = 0;
};

// With `tls` the simulator serves HTTPS with a private authority it makes for the run, and names
// it in the session's http.caFile: the steps then verify its certificate as any other.
void RunLayout(const std::string& program, const std::string& layout, const std::string& title, bool tls,
               Output& output, ErrorCollector& errors, Steps& steps) {
  ChildProcess simulator;
  std::string error, banner, session;
  // One deadline covers both lines: if the banner takes 7 s, about 3 s remain for the session.
  const auto deadline = Clock::now() + kStartTimeout;
  const auto readLine = [&](std::string& line) {
    switch (simulator.ReadLine(line, deadline)) {
      case ChildProcess::Read::Line:
        return true;
      case ChildProcess::Read::TimedOut:
        error = "kpi-sim did not announce itself within " + std::to_string(kStartTimeout.count()) + " s";
        return false;
      case ChildProcess::Read::Ended:
        break;
    }
    error = "kpi-sim ended before it announced itself (see its message above)";
    return false;
  };
  std::vector<std::string> args = {program, "--port",       "0", "--layout", layout, "--session-out",
                                   "-",     "--incomplete", "0"};
  if (tls) args.emplace_back("--tls-self-signed");
  // The order matters: the first line read is the banner and the second the session. Evaluation
  // stops at the first failure, leaving its reason in error.
  if (!simulator.Start(args, error) || !readLine(banner) || !readLine(session)) {
    steps.Fail("kordq: the demo could not start the simulator for the " + title + " layout: " + error);
    return;
  }
  const std::string prefix = "kpi-sim listening on ";
  // Searching backwards from position 0 matches only at the start, making this a prefix test. A
  // banner without the prefix is shown whole.
  const std::string address = banner.rfind(prefix, 0) == 0 ? banner.substr(prefix.size()) : banner;
  steps.Heading(title + (tls ? " layout over HTTPS" : " layout") + ", simulated at " + address);

  if (KorSessionSetJSON(session, &error) < 0) {
    steps.Fail("kordq: the simulator's session could not be used (" + error + "): rebuild kpi-sim and kordq together");
    return;
  }
  output.LearnSecrets();

  {
    // The inner block destroys the Context, and the utilities object it owns, while the simulator
    // still runs and the session is still set. A fresh Context for each layout also makes
    // discovery run again.
    Context context(output, errors);
    context.SetCancellable(false);
    ProcessorArgs metrics;
    metrics.domain = "Powertrain";
    metrics.ids = "prd-1001,prd-1002,prd-1003";
    metrics.metrics = "GWP,EnergyUse,Mass";
    metrics.compare = "le";
    metrics.compareTo = "15";
    metrics.tolerance = "0.5";
    ProcessorArgs missing = metrics;
    missing.metrics = "GWP,WaterUse,RecycledContent";

    steps.Step("Discovery", Discover(context));
    steps.Step("Metrics computation: GetOskaMetricsOver, value <= 15 (tolerance 0.5)", Metrics(context, metrics));
    steps.Step("Missing-data search: GetOskaMissing", Missing(context, missing));
    steps.Step("Recurrent call through the client: GetOskaMissing (polls every 5 s)",
               Run(context, "GetOskaMissing",
                   {{"Domain", missing.domain}, {"Physicalids", missing.ids}, {"Metrics", "GWP,WaterUse"}}));
    steps.Step("Cockpit listing: Climate", Cockpit(context, "Climate"));
    steps.Step("Metric key of the display text \"Global warming\"", MetricKey(context, "Global warming"));
  }
  simulator.Stop(kStopTimeout);
  KorSessionClear();
}

}  // namespace

int RunDemo(Output& output, ErrorCollector& errors) {
  const std::string program = ExecutableDirectory() + "/kpi-sim";
  if (::access(program.c_str(), X_OK) != 0) {
    output.Problem("kordq: kpi-sim was not found beside kordq (looked for " + program +
                   "): build it with 'cmake --build BUILD-DIR --target kpi-sim'");
    return 1;
  }
  Steps steps(output, errors);
  // A layout that fails to start only records the failure, so the second is still tried.
  RunLayout(program, "onpremise", "On-premise", /*tls=*/false, output, errors, steps);
  RunLayout(program, "cloud", "Cloud", /*tls=*/true, output, errors, steps);
  return steps.Status();
}

// The given Context supplies only the output and the error collector; the steps use Contexts of
// their own.
Outcome RunDemoCommand(Context& context, const Invocation&) {
  Outcome outcome;
  outcome.written = true;
  outcome.failed = RunDemo(context.Out(), context.Errors()) != 0;
  return outcome;
}

}  // namespace kordq_cli
