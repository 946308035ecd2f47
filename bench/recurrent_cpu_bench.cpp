// Processor time of a recurrent call with the real 5-second waits: the server keeps the
// computation "loading" until the iteration numbered 4, so KorDQSustainabilityWebserviceRCClient
// ::SendRequest runs three iterations (1, 3, 4) and waits 15 s in all. The process's user and
// system time around the call must stay under 50 ms: the waits sleep, nothing polls.
//
// This one takes about 15 s a run, so it is a program of its own, apart from the quick ones.
//
//   recurrent_cpu_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchLoopback.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorPlatformTesting.h"

namespace {

constexpr const char* kLoading = R"({"status":"loading"})";
constexpr const char* kDone = R"({"status":"done","rows":[{"id":"p1","GWP":12.5}]})";

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_RecurrentCallCpuRealWaits(benchmark::State& state) {
  benchnet::RawHttpServer server;
  benchnet::ServeCloudDiscovery(server);
  const benchnet::Bytes loading = benchnet::MakeResponse(200, kLoading);
  const benchnet::Bytes done = benchnet::MakeResponse(200, kDone);
  // Past five requests the server fails the exchange, which ends any loop that went astray.
  const benchnet::Bytes failed = benchnet::MakeResponse(500, "");
  auto requests = std::make_shared<std::atomic<int>>(0);
  server.Route(benchnet::kKpiServicePath, [loading, done, failed, requests](const benchnet::Request& r) {
    if (++*requests > 5) return failed;
    return benchnet::HasField(r.body, "iteration", "4") ? done : loading;
  });
  if (KorPlatformTesting::SetSession(benchnet::CloudSession(server.Url())) < 0) {
    state.SkipWithError("session rejected");
    return;
  }
  auto* client = new KorDQSustainabilityWebserviceRCClient();
  auto* payload = new KorDQSustainabilityRequestPayload();
  auto* result = new KorDQSustainabilityWebserviceResult();
  payload->SetElement("Domain", "Cars");

  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const long before = server.Requests();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const KorHRESULT rc = client->SendRequest("BenchProcessor", payload, result);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = ProcessCpuSeconds() - cpu0;
    if (rc != 1 || result->GetResult() != kDone || server.Requests() - before != 3) {
      state.SkipWithError("the recurrent call did not run its three iterations");
      break;
    }
    state.SetIterationTime(wall);
  }
  result->Release();
  payload->Release();
  client->Release();
  state.counters["cpu_ms"] = cpu * 1e3;
  state.counters["wall_s"] = wall;
  state.counters["cpu_share_of_target"] = cpu * 1e3 / 50.0;
}
BENCHMARK(BM_RecurrentCallCpuRealWaits)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
