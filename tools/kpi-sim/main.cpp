// kpi-sim: serves the simulated KPI services on 127.0.0.1 until SIGINT or SIGTERM.
//
// The first line on standard output announces the address once connections are accepted and
// the session file is in place, so a parent process can read one line and go on.
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals, not only <csignal>
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Certificates.h"
#include "CommandLine.h"
#include "Fixtures.h"
#include "Session.h"
#include "Simulator.h"

namespace {

constexpr int kUsageError = 2;

int Usage(const std::string& message) {
  std::cerr << "kpi-sim: " << message << " (see kpi-sim --help)" << std::endl;
  return kUsageError;
}

// The fixture data of --data, KPI_SIM_DATA, or the copy beside the binary; empty (and a message)
// when there is none.
std::string DataDir(const std::string& given, std::string& message) {
  if (!given.empty()) return given;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> tried;
  std::string dir = kpisim::FindDataDir(std::getenv("KPI_SIM_DATA"), ec ? std::filesystem::path() : exe, tried);
  if (dir.empty()) {
    message = "no fixture data";
    for (std::size_t i = 0; i < tried.size(); ++i) message += (i ? ", nor in " : " in ") + tried[i];
    message += ": pass --data DIR or set KPI_SIM_DATA";
  }
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kpisim::kDescription, "kpi-sim"};
  kpisim::Settings settings;
  kpisim::AddOptions(app, settings);
  kpisim::Options& options = settings.options;
  const std::string& layout = settings.layout;
  const std::string& sessionOut = settings.sessionOut;
  const std::string& replayDir = settings.replayDir;
  const bool& selfSigned = settings.selfSigned;

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << std::endl;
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
  std::string noData;
  const std::string dataDir = DataDir(settings.dataDir, noData);
  if (dataDir.empty()) return Usage(noData);
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) return Usage("--tls-cert and --tls-key go together");
  if (selfSigned && !options.tlsCertFile.empty())
    return Usage("--tls-self-signed and --tls-cert exclude each other: the first makes its own certificate");
  if (!options.tlsCaFile.empty() && options.tlsCertFile.empty())
    return Usage("--tls-ca names the authority of --tls-cert, which is missing");

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  signal(SIGPIPE, SIG_IGN);

  try {
    // Loaded while a stop signal still ends the process at once, however long the files take.
    kpisim::Recording recording;
    if (!replayDir.empty()) {
      recording = kpisim::Recording::Load(replayDir);
      options.recording = &recording;
    }
    kpisim::Fixtures fixtures = kpisim::Fixtures::Load(dataDir);
    // Signals are taken synchronously by this thread; block them before any thread exists so
    // that the server's threads inherit the mask.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Made once a stop can no longer skip their removal, before the server; removed after it
    // (private keys never outlive the run).
    std::unique_ptr<kpisim::SelfSignedFiles> selfSignedFiles;
    if (selfSigned) {
      selfSignedFiles = std::make_unique<kpisim::SelfSignedFiles>();
      options.tlsCertFile = selfSignedFiles->CertFile();
      options.tlsKeyFile = selfSignedFiles->KeyFile();
      options.tlsCaFile = selfSignedFiles->CaFile();
    }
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
