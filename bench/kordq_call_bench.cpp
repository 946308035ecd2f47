// kordq_call_bench: peak resident set of one `kordq call` process whose answer is 50 MB, text
// and JSON, beside the same call with a one-byte answer (the process's own floor), and its
// start-up (`kordq --help`). kordq and kpi-sim are the binaries beside this one; the answers
// come from an in-process loopback server, the discovery from kpi-sim.
//
// Counters: peak_MB (the process's peak), over_floor_x_body ((peak - floor) / body, the
// figure with a target of 2), body_MB.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchLoopback.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Beside(const char* name) {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return name;
  return (fs::path(std::string(path, static_cast<std::size_t>(n))).parent_path() / name).string();
}

struct Run {
  bool ok = false;
  int status = -1;
  long maxRssKb = 0;
  double seconds = 0;
};

// The high-water mark of a running process's resident set. The rusage of wait4 will not do: a
// child made by posix_spawn starts on this process's memory, and its maximum keeps this
// process's (the 50 MB answer held by the server) across the exec.
long HighWaterKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// One process, standard output to /dev/null, bounded to 120 s (then killed by its pid).
Run Spawn(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run run;
  pid_t pid = -1;
  const auto begin = std::chrono::steady_clock::now();
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  const auto deadline = begin + std::chrono::seconds(120);
  int status = 0;
  rusage usage{};
  for (;;) {
    // Sampled while it runs (a zombie has no memory left to show); the mark only grows, so the
    // last sample misses at most the last 2 ms.
    const long mark = HighWaterKb(pid);
    if (mark > 0) run.maxRssKb = mark;
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  run.ok = WIFEXITED(status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// kpi-sim for the discovery, its session in a private temporary file.
class Services {
 public:
  Services() {
    std::string dir = (fs::temp_directory_path() / "kordq-call-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return;
    dir_ = dir;
    session_ = dir_ + "/session.json";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {Beside("kpi-sim"), "--port",        "0",     "--layout",
                                     "onpremise",       "--session-out", session_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    char c[256];
    ready_ = pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(out[0], c, sizeof c) > 0;
    ::close(out[0]);
  }
  ~Services() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool Ready() const { return ready_; }
  const std::string& Session() const { return session_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string dir_, session_;
};

std::string TextBody(std::size_t size) {
  std::string line(99, 'a');
  line += '\n';
  std::string body;
  body.reserve(size);
  while (body.size() + line.size() <= size) body += line;
  return body;
}

std::string JsonBody(std::size_t size) {
  std::string body = "{\"status\":\"done\",\"results\":[";
  body.reserve(size + 200);
  for (int i = 0; body.size() < size; ++i) {
    if (i) body += ',';
    body += "{\"physicalid\":\"prd-" + std::to_string(i) + "\",\"metric\":\"GWP\",\"value\":" + std::to_string(i) +
            ".5,\"pass\":true}";
  }
  return body + "]}";
}

void Call(benchmark::State& state, bool json) {
  const std::string kordq = Beside("kordq");
  if (::access(kordq.c_str(), X_OK) != 0) return state.SkipWithError("kordq is not built beside this benchmark");
  Services services;
  if (!services.Ready()) return state.SkipWithError("kpi-sim did not start");
  constexpr std::size_t kBody = 50u << 20;
  const std::string body = json ? JsonBody(kBody) : TextBody(kBody);
  benchnet::RawHttpServer server;
  server.Route("/big", benchnet::RawHttpServer::Fixed(200, body));
  server.Route("/small", benchnet::RawHttpServer::Fixed(200, "a"));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  Run floor, big;
  for (auto _ : state) {
    floor = Spawn({kordq, "--session", services.Session(), "call", base + "/small"});
    big = Spawn({kordq, "--session", services.Session(), "call", base + "/big"});
    state.SetIterationTime(big.seconds);
  }
  if (!floor.ok || !big.ok || big.status != 0) return state.SkipWithError("kordq call failed");
  const double mb = 1024.0;
  state.counters["body_MB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  state.counters["peak_MB"] = static_cast<double>(big.maxRssKb) / mb;
  state.counters["floor_MB"] = static_cast<double>(floor.maxRssKb) / mb;
  state.counters["over_floor_x_body"] =
      static_cast<double>(big.maxRssKb - floor.maxRssKb) * 1024.0 / static_cast<double>(body.size());
}

void BM_KordqCall50MBText(benchmark::State& state) { Call(state, false); }
void BM_KordqCall50MBJson(benchmark::State& state) { Call(state, true); }
BENCHMARK(BM_KordqCall50MBText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KordqCall50MBJson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KordqHelp(benchmark::State& state) {
  const std::string kordq = Beside("kordq");
  if (::access(kordq.c_str(), X_OK) != 0) return state.SkipWithError("kordq is not built beside this benchmark");
  for (auto _ : state) {
    const Run run = Spawn({kordq, "--help"});
    if (!run.ok) return state.SkipWithError("kordq --help failed");
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_KordqHelp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
