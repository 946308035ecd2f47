// Peak resident memory of one exchange with a 50 MB body, measured in a fresh child process so
// that nothing the benchmark itself holds counts:
//  - BM_PeakAnswer50MB: a CallWebservice GET whose answer is 50 MB (also 100 MB and 10 MB, target
//    at most 1.05 for those);
//  - BM_PeakUpload50MB: a KorDQSustainabilityToolbox::SendRequest POST of a 50 MB body.
// The child warms up with one small exchange (libcurl, the thread's connection cache, the
// connection), resets its peak to its current resident size, makes the exchange and reports the
// growth of the peak. "ratio" is that growth over the body size (target for the answer: at most
// 1.5). The text the caller hands in or gets back is part of the growth for the answer, not for
// the upload (the caller already held its body).
//
//   memory_bench
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchLoopback.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorPlatformTesting.h"

extern char** environ;

namespace {

using Utilities = KorDQSustainabilityWebServicesUtilities;
using Toolbox = KorDQSustainabilityToolbox;

constexpr std::size_t kBodyBytes = std::size_t{50} << 20;
constexpr const char* kChildVariable = "KORDQ_MEMORY_BENCH_CHILD";  // "<port> answer|upload [MB]"

// A JSON-looking text of exactly `n` bytes, without zero bytes.
std::string BigText(std::size_t n) {
  static constexpr char kPiece[] = R"({"id":"p0001","GWP":12.5,"Water":3.25,"name":"Car door"},)";
  std::string text;
  text.reserve(n);
  while (text.size() < n) text.append(kPiece, std::min(sizeof kPiece - 1, n - text.size()));
  return text;
}

// ------------------------------------------------------------------------------------------
// The child: one exchange, then "<peak growth in bytes> <resident before> <microseconds>".

int RunChild(const char* plan) {
  alarm(120);  // a stuck exchange ends the child, and the parent reports the failure
  const int port = std::atoi(plan);
  const bool upload = std::strstr(plan, "upload") != nullptr;
  const char* size = std::strchr(plan, ' ') ? std::strchr(std::strchr(plan, ' ') + 1, ' ') : nullptr;
  const std::size_t megabytes = size ? std::strtoul(size + 1, nullptr, 10) : 50;
  const std::size_t answerBytes = megabytes << 20;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  if (KorPlatformTesting::SetSession(R"({"security":["jdoe","CompanyA","CommonSpace","ctx::KPIEngineer"]})") < 0)
    return 2;
  Utilities* utilities = new Utilities();
  KorDQSustainabilityRequestHeaders* headers = new KorDQSustainabilityRequestHeaders();
  headers->SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  KorDQSustainabilityAsyncTaskCB* callback = new KorDQSustainabilityAsyncTaskCB();
  KorUnicodeString line("SecurityContext: ctx::KPIEngineer.CompanyA.CommonSpace");

  KorUnicodeString answer;
  const KorUnicodeString smallUrl((base + "/small").c_str());
  if (utilities->CallWebservice(smallUrl, Utilities::GET, line, KorUnicodeString(), KorUnicodeString(), answer) != 1)
    return 3;
  const KorUnicodeString data = upload ? KorUnicodeString(BigText(kBodyBytes).c_str()) : KorUnicodeString();

  const bool reset = benchnet::ResetPeakResident();
  const long long before = reset ? benchnet::StatusBytes("VmRSS") : benchnet::StatusBytes("VmHWM");
  const auto t0 = std::chrono::steady_clock::now();
  bool ok;
  if (upload) {
    const KorUnicodeString url((base + "/sink").c_str());
    ok = Toolbox::SendRequest(url, Toolbox::POST, headers, data, callback) == 1 && callback->GetStatus() &&
         callback->GetAnswer() == std::to_string(kBodyBytes).c_str();
  } else {
    const KorUnicodeString url((base + "/big/" + std::to_string(megabytes)).c_str());
    ok = utilities->CallWebservice(url, Utilities::GET, line, KorUnicodeString(), KorUnicodeString(), answer) == 1 &&
         static_cast<std::size_t>(answer.GetLengthInByte()) == answerBytes;
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  const long long peak = benchnet::StatusBytes("VmHWM");
  if (!ok || before < 0 || peak < 0) return 4;
  std::printf("%lld %lld %.0f\n", peak - before, before, us);
  std::fflush(stdout);
  callback->Release();
  headers->Release();
  utilities->Release();
  return 0;
}

// ------------------------------------------------------------------------------------------
// The parent: serves the bodies and runs one child per iteration.

class Server {
 public:
  Server() {
    server_.Route("/small", benchnet::RawHttpServer::Fixed(200, R"({"status":"done"})"));
    for (const std::size_t megabytes : {10U, 50U, 100U})
      server_.Route("/big/" + std::to_string(megabytes), benchnet::RawHttpServer::Fixed(200, BigText(megabytes << 20)));
    server_.Route("/sink", [](const benchnet::Request& r) {
      return benchnet::MakeResponse(200, std::to_string(r.body.size()), "text/plain");
    });
  }
  int Port() const { return server_.Port(); }

 private:
  benchnet::RawHttpServer server_;
};

Server& TheServer() {
  static Server server;
  return server;
}

struct ChildResult {
  bool ok = false;
  long long growth = 0, before = 0;
  double us = 0;
};

ChildResult RunOneChild(const std::string& plan) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kChildVariable, std::strlen(kChildVariable)) != 0) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=" + plan);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                std::sscanf(text.c_str(), "%lld %lld %lf", &result.growth, &result.before, &result.us) == 3;
  }
  close(out[0]);
  return result;
}

void Peak(benchmark::State& state, const char* mode, std::size_t megabytes = 50) {
  const std::size_t bodyBytes = megabytes << 20;
  const std::string plan = std::to_string(TheServer().Port()) + " " + mode + " " + std::to_string(megabytes);
  ChildResult last;
  for (auto _ : state) {
    last = RunOneChild(plan);
    if (!last.ok) {
      state.SkipWithError("the child's exchange failed");
      return;
    }
    state.SetIterationTime(last.us * 1e-6);
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["body_MiB"] = static_cast<double>(bodyBytes) / kMiB;
  state.counters["resident_before_MiB"] = static_cast<double>(last.before) / kMiB;
  state.counters["peak_growth_MiB"] = static_cast<double>(last.growth) / kMiB;
  state.counters["ratio"] = static_cast<double>(last.growth) / static_cast<double>(bodyBytes);
}

void BM_PeakAnswer50MB(benchmark::State& state) { Peak(state, "answer"); }
void BM_PeakAnswer100MB(benchmark::State& state) { Peak(state, "answer", 100); }
void BM_PeakAnswer10MB(benchmark::State& state) { Peak(state, "answer", 10); }
void BM_PeakUpload50MB(benchmark::State& state) { Peak(state, "upload"); }
BENCHMARK(BM_PeakAnswer50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakAnswer100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakAnswer10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakUpload50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (const char* plan = std::getenv(kChildVariable)) return RunChild(plan);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
