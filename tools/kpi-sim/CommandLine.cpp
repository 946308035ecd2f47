/*
 * Binds kpi-sim's options to a Settings object and locates the fixture data when no directory was
 * given. CLI11 keeps references to the bound fields, so the Settings must outlive parsing. Number
 * ranges are checked by the parser, whereas paths and the layout name are stored as given.
 */
#include "CommandLine.h"

#ifndef KPISIM_VERSION
#error "the build names kpi-sim's version (KPISIM_VERSION)"
#endif

namespace kpisim {

void AddOptions(CLI::App& app, Settings& s) {
  app.set_version_flag("--version", std::string("kpi-sim " KPISIM_VERSION), "Show the version of kpi-sim");
  app.add_option("--port", s.options.port, "Port to listen on; 0 picks a free one")->check(CLI::Range(0, 65535));
  app.add_option("--layout", s.layout, "Deployment the session describes: onpremise or cloud (not with --replay)");
  app.add_option("--replay", s.replayDir, "Answer every request from the exchanges kordq --record wrote to DIR");
  app.add_option("--session-out", s.sessionOut,
                 "File that receives the client session (mode 0600); - prints it as the second line of standard output")
      ->required();
  app.add_option("--data", s.dataDir,
                 "Directory of the fixture data files (default: KPI_SIM_DATA, else share/kpi-sim/data beside the "
                 "binary's directory)");
  // capture_default_str copies the field's current value into the help text, so defaults must be
  // set in Settings before this runs.
  app.add_option("--incomplete", s.options.incomplete, "Incomplete polls before a recurrent answer is complete")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  app.add_option("--delay-ms", s.options.delayMs, "Sleep before every answer")->check(CLI::Range(0, 60000));
  app.add_option("--fail-iteration", s.options.failIteration, "Answer recurrent iteration N with --fail-status")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--fail-status", s.options.failStatus, "HTTP status of the failed iteration")
      ->check(CLI::Range(100, 599))
      ->capture_default_str();
  app.add_option("--drop", s.options.dropPrefix, "Close connections of requests under this path without answering");
  app.add_flag("--verbose", s.options.verbose, "Log one line per request on stderr (never credentials)");
  app.add_option("--tls-cert", s.options.tlsCertFile, "Serve HTTPS with this certificate chain (PEM; with --tls-key)");
  app.add_option("--tls-key", s.options.tlsKeyFile, "Private key of --tls-cert (PEM)");
  app.add_option("--tls-ca", s.options.tlsCaFile,
                 "Authority of --tls-cert, named in the session as http.caFile so that clients trust it");
  // Two spellings of one flag; either sets the same bool.
  app.add_flag("--tls-self-signed,--tls", s.selfSigned,
               "Serve HTTPS with a private authority and a certificate for 127.0.0.1 and localhost, made for this run "
               "in a private temporary directory (removed at the end); the session names the authority in "
               "http.caFile");
}

// The order is environment, then installation. An empty result with an empty `tried` means that
// the binary's own path was unknown.
std::string FindDataDir(const char* fromEnvironment, const std::filesystem::path& exe,
                        std::vector<std::string>& tried) {
  tried.clear();
  // A variable that is set names the data even when it is wrong: Fixtures::Load then says why,
  // instead of this quietly taking another copy.
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  if (!exe.empty()) {
    // Drops the file name and then its directory: /opt/k/bin/kpi-sim leads to
    // /opt/k/share/kpi-sim/data.
    const std::filesystem::path beside = exe.parent_path().parent_path() / "share" / "kpi-sim" / "data";
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as not found and is
    // listed, instead of throwing.
    if (std::filesystem::is_directory(beside, ec)) return beside.string();
    tried.push_back(beside.string());
  }
  return {};
}

}  // namespace kpisim
