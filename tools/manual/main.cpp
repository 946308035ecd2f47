// Writes the manual page and the bash and zsh completions of kordq or kpi-sim from the tool's
// own parser, at build time:
//   tool-manual kordq|kpi-sim OUTDIR VERSION
// gives OUTDIR/TOOL.1, OUTDIR/TOOL.bash and OUTDIR/_TOOL.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "ManualWriter.h"

// Both tools name their parser's header CommandLine.h.
#include "../kordq/CommandLine.h"
#include "../kpi-sim/CommandLine.h"

namespace {

manual::About KordqAbout(const std::string& version) {
  manual::About about;
  about.version = version;
  about.summary = "drive the sustainability KPI library from the command line";
  about.sections = {
      {"Environment",
       {{"KOR_SESSION",
         "The session file when --session is not given: tenant, start-up arguments, security "
         "context and login ticket, as kpi-sim --session-out writes it."},
        {"KorDQTrace",
         "Set to 1, the library's trace channel and the platform's HTTP channel write on standard error."},
        {"KOR_HTTP_CONNECT_TIMEOUT_MS, KOR_HTTP_TIMEOUT_MS, KOR_HTTP_STALL_TIMEOUT_MS, KOR_HTTP_FIRST_BYTE_TIMEOUT_MS",
         "Time-outs of the HTTP exchanges in milliseconds; 0 means no limit."},
        {"KOR_HTTP_MAX_BODY_BYTES", "The largest answer accepted, in bytes."},
        {"KOR_HTTP_CA_FILE", "The certificate authority bundle used in place of the system's."},
        {"http_proxy, https_proxy, all_proxy, no_proxy", "The proxies, read as the HTTP library reads them."}}},
      {"Exit status",
       {{"0", "The operation succeeded."},
        {"1", "The operation failed: the reason is on standard error (or in the JSON object of --json)."},
        {"2", "The command line or the session is wrong."},
        {"128 + N", "Stopped by signal N (130 for SIGINT)."}}},
      {"Examples",
       {{"kordq demo", "Starts kpi-sim and runs every kind of call against it, for both layouts."},
        {"kordq --session session.json discover", "Shows where the services of the session's tenant are."}}},
      {"See also", {{"", "kpi-sim(1)"}}},
  };
  return about;
}

manual::About KpiSimAbout(const std::string& version) {
  manual::About about;
  about.version = version;
  about.summary = "simulate the KPI services on the loopback interface";
  about.sections = {
      {"Output",
       {{"",
         "The first line on standard output is \"kpi-sim listening on http://127.0.0.1:PORT\", written once "
         "connections are accepted and the session file is in place. It serves until SIGINT or SIGTERM."}}},
      {"Environment",
       {{"KPI_SIM_DATA",
         "The directory of the fixture data when --data is not given. Without either, kpi-sim "
         "reads share/kpi-sim/data beside the directory that holds its binary (/usr/share/kpi-sim/data "
         "for /usr/bin/kpi-sim)."}}},
      {"Exit status",
       {{"0", "Stopped by SIGINT or SIGTERM, or --help or --version."},
        {"1", "The server could not start or stopped by itself."},
        {"2", "The command line is wrong, the port is taken or the fixture data cannot be read."}}},
      {"See also", {{"", "kordq(1)"}}},
  };
  return about;
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "tool-manual: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

bool WriteAll(const CLI::App& app, const manual::About& about, const std::string& dir) {
  const std::string& name = app.get_name();
  return Write(dir + "/" + name + ".1", manual::ManPage(app, about)) &&
         Write(dir + "/" + name + ".bash", manual::BashCompletion(app)) &&
         Write(dir + "/_" + name, manual::ZshCompletion(app));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tool-manual kordq|kpi-sim OUTDIR VERSION\n";
    return 2;
  }
  const std::string tool = argv[1], dir = argv[2], version = argv[3];
  bool ok = false;
  if (tool == "kordq") {
    kordq_cli::VisitCommandLine([&](const CLI::App& app) { ok = WriteAll(app, KordqAbout(version), dir); });
  } else if (tool == "kpi-sim") {
    CLI::App app{kpisim::kDescription, "kpi-sim"};
    kpisim::Settings settings;
    kpisim::AddOptions(app, settings);
    ok = WriteAll(app, KpiSimAbout(version), dir);
  } else {
    std::cerr << "tool-manual: no tool " << tool << "\n";
    return 2;
  }
  return ok ? 0 : 1;
}
