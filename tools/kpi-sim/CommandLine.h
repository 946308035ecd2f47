// The command line of kpi-sim: its options bound to plain values, and where its fixture data is
// found. main parses with it; the manual page and the shell completions are written from the
// same parser (tools/manual).
#ifndef KPISIM_COMMAND_LINE_H
#define KPISIM_COMMAND_LINE_H

#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Simulator.h"

namespace kpisim {

inline constexpr const char* kDescription = "Simulator of the KPI services on 127.0.0.1";

struct Settings {
  Options options;
  std::string layout, sessionOut, replayDir;
  std::string dataDir;      // --data; empty: FindDataDir's choice
  bool selfSigned = false;  // --tls-self-signed
};

// Adds every option of kpi-sim to `app`, bound to `settings`, with --help and --version.
void AddOptions(CLI::App& app, Settings& settings);

// The fixture data when --data is not given: KPI_SIM_DATA when set and not empty, else
// share/kpi-sim/data beside the directory of the binary `exe` (<prefix>/bin/kpi-sim finds
// <prefix>/share/kpi-sim/data, and the build tree is laid out the same way). Empty when neither
// holds a directory; `tried` then lists where it looked.
std::string FindDataDir(const char* fromEnvironment, const std::filesystem::path& exe, std::vector<std::string>& tried);

}  // namespace kpisim

#endif
