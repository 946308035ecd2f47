// How kordq ends when it is told to stop: Ctrl-C (SIGINT), SIGTERM, SIGHUP, or a reader that
// closed its pipe (SIGPIPE). The handler is async-signal-safe and does three things only: it
// clears a progress line left on the terminal, sends SIGTERM to the simulator the demo started,
// and ends the process with 128 + the signal (130 for Ctrl-C, 143 for SIGTERM). Whatever the
// main thread is doing (an exchange, a polling wait), the process ends at once.
#ifndef KORDQ_SIGNALS_H
#define KORDQ_SIGNALS_H

#include <sys/types.h>

namespace kordq_cli {

void InstallStopHandlers();
// A progress line is shown on the terminal (standard error) and must be cleared on a stop.
void SetProgressLineShown(bool shown);
// The child to stop with the process; -1 for none.
void SetChildToStop(pid_t pid);

}  // namespace kordq_cli

#endif
