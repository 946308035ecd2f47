#include "Signals.h"

#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals, not only <csignal>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "KorCancellation.h"
#include "KorResultCodes.h"
#include "Output.h"

namespace kordq_cli {
namespace {

volatile sig_atomic_t progressShown = 0;
volatile sig_atomic_t childToStop = -1;
volatile sig_atomic_t inExchange = 0;
volatile sig_atomic_t stopSignal = 0;
std::atomic<KorCancellation*> cancellation{nullptr};
static_assert(std::atomic<KorCancellation*>::is_always_lock_free, "read in a signal handler");

// The --json objects of a stop, made before any signal can come: the handler only writes one.
struct StopReport {
  int sig;
  std::atomic<const char*> text{nullptr};
};
StopReport stopReports[] = {{SIGINT}, {SIGTERM}, {SIGHUP}};

void WriteStopReport(int sig) {
  for (const StopReport& report : stopReports) {
    if (report.sig != sig) continue;
    if (const char* text = report.text.load()) WriteFixedTo(STDOUT_FILENO, text);
  }
}

void OnStop(int sig) {
  // A polling call between exchanges ends cleanly through its cancellation: the wait returns at
  // once and no exchange starts after it. A second signal does not wait for that.
  KorCancellation* const cancel = cancellation.load();
  if (cancel && !inExchange && !stopSignal && sig != SIGPIPE) {
    stopSignal = sig;
    cancel->Cancel();
    return;
  }
  if (progressShown) {
    static const char kClear[] = "\r\033[K";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kClear, sizeof kClear - 1);
  }
  const pid_t child = childToStop;
  if (child > 0) ::kill(child, SIGTERM);
  const int savedErrno = errno;
  WriteStopReport(sig);
  errno = savedErrno;
  ::_exit(128 + sig);
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, sig);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction previous {};
    ::sigaction(sig, nullptr, &previous);
    // A shell that started us in the background (or nohup) ignores Ctrl-C or hang-ups for us:
    // keep that. SIGTERM and a closed pipe always end us.
    if (previous.sa_handler == SIG_IGN && (sig == SIGINT || sig == SIGHUP)) continue;
    ::sigaction(sig, &action, nullptr);
  }
  // A mask inherited from the parent would hold the stop back for good.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, sig);
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void SetStopReportsJson(bool json) {
  for (StopReport& report : stopReports) {
    if (!json) {
      report.text.store(nullptr);
      continue;
    }
    // Never destroyed: a signal may come at any moment until the process ends, exit included.
    static auto* const texts = new std::string[std::size(stopReports)];
    std::string& text = texts[&report - stopReports];
    if (text.empty()) {
      text = FailureObject(KOR_E_CANCELLED, "stopped by signal " + std::to_string(report.sig) + " (SIG" +
                                                sigabbrev_np(report.sig) + ") before the command ended");
    }
    report.text.store(text.c_str());
  }
}

void SetProgressLineShown(bool shown) { progressShown = shown ? 1 : 0; }

void SetChildToStop(pid_t pid) { childToStop = pid; }

void SetCancellation(KorCancellation* c) { cancellation.store(c); }

void SetInExchange(bool in) { inExchange = in ? 1 : 0; }

int StopSignal() { return stopSignal; }

KorCancellation& StopCancellation() {
  static KorCancellation stop;
  return stop;
}

}  // namespace kordq_cli
