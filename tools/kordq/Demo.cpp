#include "Demo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "KorSession.h"
#include "Signals.h"

extern char** environ;

namespace kordq_cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long the simulator may take to announce itself, and to stop after SIGTERM.
constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStopTimeout{8};

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

// One kpi-sim process whose standard output is read line by line.
class Simulator {
 public:
  ~Simulator() { Stop(); }

  // Started with fork and exec rather than posix_spawn: the child must ask, before it runs the
  // simulator, to be sent SIGTERM when kordq dies, however it dies (SIGKILL included), and only
  // code of our own can run between fork and exec. The stop handlers stop it too.
  bool Start(const std::string& program, const std::string& layout, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error = std::string("cannot make a pipe: ") + std::strerror(errno);
      return false;
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
      error = std::string("cannot open /dev/null: ") + std::strerror(errno);
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> args = {program, "--port", "0", "--layout", layout, "--session-out", "-", "--incomplete", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) ::_exit(127);
      // The parent may have died before the request took effect: then no signal would come.
      if (::getppid() != parent) ::_exit(127);
      if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(127);
      ::execve(program.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    const int forkErrno = errno;
    ::close(devNull);
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      error = "cannot start " + program + ": " + std::strerror(forkErrno);
      return false;
    }
    pid_ = pid;
    SetChildToStop(pid_);
    out_ = fds[0];
    return true;
  }

  // The next line of the simulator's output, waiting until `deadline` at most.
  bool ReadLine(std::string& line, Clock::time_point deadline, std::string& error) {
    for (;;) {
      const std::size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error = "kpi-sim did not announce itself within " + std::to_string(kStartTimeout.count()) + " s";
        return false;
      }
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;  // the deadline check above ends the wait
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "kpi-sim ended before it announced itself (see its message above)";
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void Stop() {
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    SetChildToStop(-1);
    const auto deadline = Clock::now() + kStopTimeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class Steps {
 public:
  Steps(Output& output, ErrorCollector& errors) : output_(output), errors_(errors) {}

  void Heading(const std::string& title) {
    if (!output_.Json()) output_.Line("\n=== " + title + " ===");
  }

  void Step(const std::string& title, Outcome outcome) {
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

void RunLayout(const std::string& program, const std::string& layout, const std::string& title, Output& output,
               ErrorCollector& errors, Steps& steps) {
  Simulator simulator;
  std::string error, banner, session;
  const auto deadline = Clock::now() + kStartTimeout;
  if (!simulator.Start(program, layout, error) || !simulator.ReadLine(banner, deadline, error) ||
      !simulator.ReadLine(session, deadline, error)) {
    steps.Fail("kordq: the demo could not start the simulator for the " + title + " layout: " + error);
    return;
  }
  const std::string prefix = "kpi-sim listening on ";
  const std::string address = banner.rfind(prefix, 0) == 0 ? banner.substr(prefix.size()) : banner;
  steps.Heading(title + " layout, simulated at " + address);

  if (KorSessionSetJSON(session, &error) < 0) {
    steps.Fail("kordq: the simulator's session could not be used (" + error + "): rebuild kpi-sim and kordq together");
    return;
  }
  output.LearnSecrets();

  {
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
  simulator.Stop();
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
  RunLayout(program, "onpremise", "On-premise", output, errors, steps);
  RunLayout(program, "cloud", "Cloud", output, errors, steps);
  return steps.Status();
}

Outcome RunDemoCommand(Context& context, const Invocation&) {
  Outcome outcome;
  outcome.written = true;
  outcome.failed = RunDemo(context.Out(), context.Errors()) != 0;
  return outcome;
}

}  // namespace kordq_cli
