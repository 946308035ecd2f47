// kpi-sim: serves the simulated KPI services on 127.0.0.1 until SIGINT or SIGTERM.
//
// The first line on standard output announces the address once connections are accepted and
// the session file is in place, so a parent process can read one line and go on.
#include <pthread.h>
#include <signal.h>
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Certificates.h"
#include "Fixtures.h"
#include "Session.h"
#include "Simulator.h"

#ifndef KPISIM_DEFAULT_DATA_DIR
#define KPISIM_DEFAULT_DATA_DIR "data"
#endif

namespace {

constexpr int kUsageError = 2;

int Usage(const std::string& message) {
  std::cerr << "kpi-sim: " << message << " (see kpi-sim --help)" << std::endl;
  return kUsageError;
}

// The fixture data: installed beside the binary (<prefix>/share/kpi-sim/data), else the
// source tree's copy that the build names.
std::string DefaultDataDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "kpi-sim" / "data";
    if (std::filesystem::is_directory(installed, ec)) return installed.string();
  }
  return KPISIM_DEFAULT_DATA_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulator of the KPI services on 127.0.0.1", "kpi-sim"};
  kpisim::Options options;
  std::string layout;
  std::string sessionOut;
  std::string dataDir = DefaultDataDir();
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")->check(CLI::Range(0, 65535));
  std::string replayDir;
  app.add_option("--layout", layout, "Deployment the session describes: onpremise or cloud (not with --replay)");
  app.add_option("--replay", replayDir, "Answer every request from the exchanges kordq --record wrote to DIR");
  app.add_option("--session-out", sessionOut,
                 "File that receives the client session (mode 0600); - prints it as the second line of standard output")
      ->required();
  app.add_option("--data", dataDir, "Directory of the fixture data files")->capture_default_str();
  app.add_option("--incomplete", options.incomplete, "Incomplete polls before a recurrent answer is complete")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  app.add_option("--delay-ms", options.delayMs, "Sleep before every answer")->check(CLI::Range(0, 60000));
  app.add_option("--fail-iteration", options.failIteration, "Answer recurrent iteration N with --fail-status")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--fail-status", options.failStatus, "HTTP status of the failed iteration")
      ->check(CLI::Range(100, 599))
      ->capture_default_str();
  app.add_option("--drop", options.dropPrefix, "Close connections of requests under this path without answering");
  app.add_flag("--verbose", options.verbose, "Log one line per request on stderr (never credentials)");
  bool selfSigned = false;
  app.add_option("--tls-cert", options.tlsCertFile, "Serve HTTPS with this certificate chain (PEM; with --tls-key)");
  app.add_option("--tls-key", options.tlsKeyFile, "Private key of --tls-cert (PEM)");
  app.add_option("--tls-ca", options.tlsCaFile,
                 "Authority of --tls-cert, named in the session as http.caFile so that clients trust it");
  app.add_flag("--tls-self-signed,--tls", selfSigned,
               "Serve HTTPS with a private authority and a certificate for 127.0.0.1 and localhost, made for this run "
               "in a private temporary directory (removed at the end); the session names the authority in "
               "http.caFile");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }

  if (replayDir.empty() && layout.empty()) return Usage("--layout is required: onpremise or cloud");
  if (!replayDir.empty() && !layout.empty())
    return Usage("--layout and --replay exclude each other: the recording has its own session");
  if (replayDir.empty()) {
    const auto parsedLayout = kpisim::ParseLayout(layout);
    if (!parsedLayout) return Usage("--layout must be onpremise or cloud, not '" + layout + "'");
    options.layout = *parsedLayout;
  }
  if (!options.dropPrefix.empty() && options.dropPrefix.front() != '/') {
    return Usage("--drop takes a path prefix starting with '/'");
  }
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) return Usage("--tls-cert and --tls-key go together");
  if (selfSigned && !options.tlsCertFile.empty())
    return Usage("--tls-self-signed and --tls-cert exclude each other: the first makes its own certificate");
  if (!options.tlsCaFile.empty() && options.tlsCertFile.empty())
    return Usage("--tls-ca names the authority of --tls-cert, which is missing");

  // Signals are taken synchronously by this thread; block them before any thread exists so
  // that the server's threads inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    // Made before the server, removed after it (private keys never outlive the run).
    std::unique_ptr<kpisim::SelfSignedFiles> selfSignedFiles;
    if (selfSigned) {
      selfSignedFiles = std::make_unique<kpisim::SelfSignedFiles>();
      options.tlsCertFile = selfSignedFiles->CertFile();
      options.tlsKeyFile = selfSignedFiles->KeyFile();
      options.tlsCaFile = selfSignedFiles->CaFile();
    }
    kpisim::Recording recording;
    if (!replayDir.empty()) {
      recording = kpisim::Recording::Load(replayDir);
      options.recording = &recording;
    }
    kpisim::Fixtures fixtures = kpisim::Fixtures::Load(dataDir);
    kpisim::Simulator simulator(options, std::move(fixtures), kpisim::Tickets::Random());
    simulator.Start();

    std::string error;
    // "-": the session goes to standard output as the second line, so that a parent can hold it
    // in memory and no ticket touches the disk.
    const bool sessionToStdout = sessionOut == "-";
    if (!sessionToStdout && !kpisim::WriteSessionFile(sessionOut, simulator.Session(), error)) {
      simulator.Stop();
      std::cerr << "kpi-sim: " << error << std::endl;
      return kUsageError;
    }
    std::cout << "kpi-sim listening on " << simulator.BaseUrl() << std::endl;
    if (sessionToStdout) {
      std::string session = simulator.Session();
      session.erase(std::remove(session.begin(), session.end(), '\n'), session.end());
      std::cout << session << std::endl;
    }

    // Wake up now and then to notice a server that ended by itself.
    const timespec tick{0, 200 * 1000 * 1000};
    while (true) {
      const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) break;
      if (sig < 0 && errno != EAGAIN && errno != EINTR) break;
      if (!simulator.IsRunning()) {
        std::cerr << "kpi-sim: the HTTP server stopped unexpectedly" << std::endl;
        simulator.Stop();
        return 1;
      }
    }
    simulator.Stop();
  } catch (const kpisim::PortInUse& e) {
    std::cerr << "kpi-sim: " << e.what() << std::endl;
    return kUsageError;
  } catch (const kpisim::FixtureError& e) {
    std::cerr << "kpi-sim: " << e.what() << std::endl;
    return kUsageError;
  } catch (const kpisim::CertificateError& e) {
    std::cerr << "kpi-sim: " << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    // Not the caller's mistake: the port is taken, no randomness, the server did not start.
    std::cerr << "kpi-sim: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
