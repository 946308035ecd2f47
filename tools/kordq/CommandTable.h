// The commands of kordq, one entry each: the parser, the help and the dispatcher all read this
// table, so a new command is one line here, its options' setup (CommandLine.cpp) and its runner.
//
//   X(kind, name, help, setup, runner, session)
//     kind     its CommandKind
//     name     the word on the command line
//     help     its line in kordq --help
//     setup    Check setup(CLI::App& command, Invocation& invocation): adds its options, bound to
//              the invocation, and gives the check of what CLI11 cannot check (CommandLine.cpp)
//     runner   Outcome runner(Context&, const Invocation&) (Commands.h)
//     session  whether it runs against the session of --session or KOR_SESSION
//
// A table of macros rather than of values: the argument fuzz target builds the parser alone,
// without the runners, so only the dispatcher may name them.
#ifndef KORDQ_COMMAND_TABLE_H
#define KORDQ_COMMAND_TABLE_H

// clang-format off
#define KORDQ_COMMANDS(X)                                                                                              \
  X(Discover, "discover", "Show the tenant, deployment, server URL, KPI index URL and forwarded host",                \
    SetupNothing, RunDiscover, true)                                                                                   \
  X(Metrics, "metrics", "Compute metrics over objects (processor GetOskaMetricsOver)",                               \
    SetupMetrics, RunMetrics, true)                                                                                    \
  X(Missing, "missing", "Find the data a metrics computation misses (processor GetOskaMissing)",                     \
    SetupMissing, RunMissing, true)                                                                                    \
  X(Run, "run", "Run a server processor as a recurrent call (polls every 5 s)",                                      \
    SetupRun, RunRun, true)                                                                                            \
  X(Cockpit, "cockpit", "List the metrics of a cockpit",                                                              \
    SetupCockpit, RunCockpit, true)                                                                                    \
  X(Formulas, "formulas", "Fetch the formula KPIs and ROs of the PLM server",                                         \
    SetupFormulas, RunFormulas, true)                                                                                  \
  X(MetricKey, "metric-key", "The metric key(s) of a display text",                                                   \
    SetupMetricKey, RunMetricKey, true)                                                                                \
  X(ErrorMessage, "error-message", "The errors of a saved answer and their dictionary messages",                      \
    SetupErrorMessage, RunErrorMessage, true)                                                                          \
  X(Call, "call", "Call any KPI web service by URL (GET, or POST with --post)",                                       \
    SetupCall, RunCall, true)                                                                                          \
  X(Doctor, "doctor", "Run the discovery one exchange at a time and say what fails and what to check",                \
    SetupNothing, RunDoctor, true)                                                                                     \
  X(Demo, "demo", "Start kpi-sim and run every kind of call against it, for both layouts",                            \
    SetupDemo, RunDemoCommand, false)
// clang-format on

#endif
