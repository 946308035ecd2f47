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
#include <optional>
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

// The command line: an exit code when the run ends here (help, version, a parse error).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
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
  return std::nullopt;
}

// The message of the first option that is wrong, or that does not go with another; empty when
// all fit. Sets the layout from its name.
std::string CheckOptions(kpisim::Settings& settings) {
  kpisim::Options& options = settings.options;
  const std::string& layout = settings.layout;
  const bool replay = !settings.replayDir.empty();
  if (!replay && layout.empty()) return "--layout is required: onpremise or cloud";
  if (replay && !layout.empty()) return "--layout and --replay exclude each other: the recording has its own session";
  if (!replay) {
    const auto parsedLayout = kpisim::ParseLayout(layout);
    if (!parsedLayout) return "--layout must be onpremise or cloud, not '" + layout + "'";
    options.layout = *parsedLayout;
  }
  if (!options.dropPrefix.empty() && options.dropPrefix.front() != '/') {
    return "--drop takes a path prefix starting with '/'";
  }
  return std::string();
}

// The same for the options of HTTPS, which are checked after the fixture data is found.
std::string CheckTlsOptions(const kpisim::Settings& settings) {
  const kpisim::Options& options = settings.options;
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) return "--tls-cert and --tls-key go together";
  if (settings.selfSigned && !options.tlsCertFile.empty())
    return "--tls-self-signed and --tls-cert exclude each other: the first makes its own certificate";
  if (!options.tlsCaFile.empty() && options.tlsCertFile.empty())
    return "--tls-ca names the authority of --tls-cert, which is missing";
  return std::string();
}

// The address on the first line of standard output, once the session is where the parent looks
// for it; false (and the simulator stopped) when the session file cannot be written.
bool Announce(kpisim::Simulator& simulator, const std::string& sessionOut) {
  std::string error;
  // "-": the session goes to standard output as the second line, so that a parent can hold it
  // in memory and no ticket touches the disk.
  const bool sessionToStdout = sessionOut == "-";
  if (!sessionToStdout && !kpisim::WriteSessionFile(sessionOut, simulator.Session(), error)) {
    simulator.Stop();
    std::cerr << "kpi-sim: " << error << std::endl;
    return false;
  }
  std::cout << "kpi-sim listening on " << simulator.BaseUrl() << std::endl;
  if (sessionToStdout) {
    std::string session = simulator.Session();
    session.erase(std::remove(session.begin(), session.end(), '\n'), session.end());
    std::cout << session << std::endl;
  }
  return true;
}

// Serves until a stop signal (0) or until the server ends by itself (1); stops the simulator.
int ServeUntilStopped(kpisim::Simulator& simulator, const sigset_t& stopSignals) {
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
  return 0;
}

// Loads the recording and the fixtures, starts the simulator and serves until stopped.
int Run(kpisim::Settings& settings, const std::string& dataDir) {
  kpisim::Options& options = settings.options;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  signal(SIGPIPE, SIG_IGN);

  // Loaded while a stop signal still ends the process at once, however long the files take.
  kpisim::Recording recording;
  if (!settings.replayDir.empty()) {
    recording = kpisim::Recording::Load(settings.replayDir);
    options.recording = &recording;
  }
  kpisim::Fixtures fixtures = kpisim::Fixtures::Load(dataDir);
  // Signals are taken synchronously by this thread; block them before any thread exists so
  // that the server's threads inherit the mask.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Made once a stop can no longer skip their removal, before the server; removed after it
  // (private keys never outlive the run).
  std::unique_ptr<kpisim::SelfSignedFiles> selfSignedFiles;
  if (settings.selfSigned) {
    selfSignedFiles = std::make_unique<kpisim::SelfSignedFiles>();
    options.tlsCertFile = selfSignedFiles->CertFile();
    options.tlsKeyFile = selfSignedFiles->KeyFile();
    options.tlsCaFile = selfSignedFiles->CaFile();
  }
  kpisim::Simulator simulator(options, std::move(fixtures), kpisim::Tickets::Random());
  simulator.Start();
  if (!Announce(simulator, settings.sessionOut)) return kUsageError;
  return ServeUntilStopped(simulator, stopSignals);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kpisim::kDescription, "kpi-sim"};
  kpisim::Settings settings;
  kpisim::AddOptions(app, settings);
  if (const std::optional<int> exitCode = ParseCommandLine(app, argc, argv)) return *exitCode;
  if (const std::string wrong = CheckOptions(settings); !wrong.empty()) return Usage(wrong);
  std::string noData;
  const std::string dataDir = DataDir(settings.dataDir, noData);
  if (dataDir.empty()) return Usage(noData);
  if (const std::string wrong = CheckTlsOptions(settings); !wrong.empty()) return Usage(wrong);

  try {
    return Run(settings, dataDir);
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
}
