// kordq demo: runs every kind of library call against kpi-sim, once for an on-premise layout
// over HTTP and once for a cloud layout over HTTPS (the simulator's own private authority, named
// in its session), and prints each result under a heading that says which.
//
// kpi-sim is found beside the kordq binary and started on an ephemeral loopback port with
// "--session-out -": its first output line names the address, its second is the session,
// which kordq holds in memory only (no ticket reaches the disk). The simulator is stopped by
// its process id, with SIGTERM, when the layout is done.
#ifndef KORDQ_DEMO_H
#define KORDQ_DEMO_H

#include "Output.h"

namespace kordq_cli {

// Returns the exit status: 0 when every step succeeded, 1 otherwise.
int RunDemo(Output& output, ErrorCollector& errors);

}  // namespace kordq_cli

#endif
