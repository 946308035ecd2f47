// How kordq ends when it is told to stop: Ctrl-C (SIGINT), SIGTERM, SIGHUP, or a reader that
// closed its pipe (SIGPIPE). The handler is async-signal-safe. While a polling call runs with a
// cancellation (SetCancellation) and no exchange is under way, Ctrl-C, SIGTERM or SIGHUP cancel
// the call: its wait ends at once, it returns KOR_E_CANCELLED, and kordq ends in order with
// 128 + the signal (StopSignal). Otherwise, or at a second signal, the handler clears a progress
// line left on the terminal, sends SIGTERM to the simulator the demo started, and ends the
// process with 128 + the signal (130 for Ctrl-C, 143 for SIGTERM) at once, whatever the main
// thread is doing.
#ifndef KORDQ_SIGNALS_H
#define KORDQ_SIGNALS_H

#include <sys/types.h>

class KorCancellation;

namespace kordq_cli {

void InstallStopHandlers();
// A progress line is shown on the terminal (standard error) and must be cleared on a stop.
void SetProgressLineShown(bool shown);
// The child to stop with the process; -1 for none.
void SetChildToStop(pid_t pid);
// The cancellation of the polling call under way; null for none.
void SetCancellation(KorCancellation* cancellation);
// An exchange is under way (an exchange watcher says so): a stop then ends the process at once.
void SetInExchange(bool inExchange);
// --json: a stop that ends the process at once first writes the JSON object of a failed run
// (ok false, the signal as its reason) on standard output.
void SetStopReportsJson(bool json);
// The signal that cancelled a call, or 0.
int StopSignal();
// The cancellation kordq's polling calls use (one process, one at a time).
KorCancellation& StopCancellation();

}  // namespace kordq_cli

#endif
