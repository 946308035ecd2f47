// The polling loops with their waits replaced by a no-op: what one iteration of a recurrent
// call costs beside one plain exchange of the same request, against the same loopback server.
//  - BM_ProcessorCall: CallGetOskaMissingProcessor, whose answers stay incomplete, so it makes
//    its four exchanges (the first and three polls) and three waits;
//  - BM_RecurrentCall: KorDQSustainabilityWebserviceRCClient::SendRequest, which the server
//    keeps "loading" until the iteration numbered 5, so it runs four iterations (1, 3, 4, 5).
// Each iteration of the benchmark makes one call and, right after, four single exchanges of
// the same body; the counters are medians and "ratio" is the cost of one polling iteration
// over one exchange (target: at most 1.1).
//
//   polling_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchLoopback.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorPlatformTesting.h"
#include "KorQuilxToolsServices.h"
#include "internal/KorDQSustainabilityPolling.h"

namespace {

using Clock = std::chrono::steady_clock;
using Utilities = KorDQSustainabilityWebServicesUtilities;

constexpr int kExchangesPerCall = 4;
constexpr const char* kLoading = R"({"status":"loading"})";
constexpr const char* kDone = R"({"status":"done","rows":[{"id":"p1","GWP":12.5},{"id":"p2","GWP":7.25}]})";
constexpr const char* kFormType = "Content-Type:application/x-www-form-urlencoded; charset=UTF-8";

class Bench {
 public:
  Bench() {
    benchnet::ServeCloudDiscovery(server_);
    const benchnet::Bytes loading = benchnet::MakeResponse(200, kLoading);
    const benchnet::Bytes done = benchnet::MakeResponse(200, kDone);
    // A recurrent call that never reached iteration 5 would poll for ever: after eight requests
    // of its processor the server says "done" whatever the iteration.
    auto sinceDone = std::make_shared<std::atomic<int>>(0);
    server_.Route(benchnet::kKpiServicePath, [loading, done, sinceDone](const benchnet::Request& r) {
      if (!benchnet::HasField(r.body, "processorName", "BenchProcessor")) return loading;
      if (benchnet::HasField(r.body, "iteration", "5") || ++*sinceDone >= 8) {
        *sinceDone = 0;
        return done;
      }
      return loading;
    });
    if (KorPlatformTesting::SetSession(benchnet::CloudSession(server_.Url())) < 0)
      throw std::runtime_error("session rejected");
    kdq::internal::SetWaitFunction([](std::chrono::milliseconds) {});

    utilities_ = new Utilities();
    const std::string index = utilities_->KPIIndexURL().Utf8();
    if (index != server_.Url() + benchnet::kKpiServicePath) throw std::runtime_error("discovery failed: " + index);
    utilities_->GetSecurityContext(contextLine_);

    client_ = new KorDQSustainabilityWebserviceRCClient();
    client_->GetConnector(connector_);
    KorUnicodeString endpoint;
    if (!connector_ || connector_->GetCoreWebServiceEndPoint(endpoint) < 0 || endpoint.Utf8() != index)
      throw std::runtime_error("the connector has no endpoint");
    payload_ = new KorDQSustainabilityRequestPayload();
    payload_->SetElement("Domain", "Cars");
    payload_->SetElement("Physicalids", "p1,p2,p3,p4");
    payload_->SetElement("Metrics", "GWP,Water");
    result_ = new KorDQSustainabilityWebserviceResult();
    callback_ = new KorDQSustainabilityAsyncTaskCB();
  }
  ~Bench() {
    for (KorBaseUnknown* c : std::initializer_list<KorBaseUnknown*>{callback_, result_, payload_, client_, utilities_})
      c->Release();
    kdq::internal::SetWaitFunction(nullptr);
  }

  long Requests() const { return server_.Requests(); }
  Utilities& U() { return *utilities_; }
  const KorUnicodeString& ContextLine() const { return contextLine_; }
  KorDQSustainabilityWebserviceRCClient& Client() { return *client_; }
  KorDQSustainabilityConnector*& Connector() { return connector_; }
  KorDQSustainabilityRequestPayload*& Payload() { return payload_; }
  KorDQSustainabilityWebserviceResult*& Result() { return result_; }
  KorDQSustainabilityAsyncTaskCB*& Callback() { return callback_; }

 private:
  benchnet::RawHttpServer server_;
  Utilities* utilities_ = nullptr;
  KorUnicodeString contextLine_;
  KorDQSustainabilityWebserviceRCClient* client_ = nullptr;
  KorDQSustainabilityConnector* connector_ = nullptr;
  KorDQSustainabilityRequestPayload* payload_ = nullptr;
  KorDQSustainabilityWebserviceResult* result_ = nullptr;
  KorDQSustainabilityAsyncTaskCB* callback_ = nullptr;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Report(benchmark::State& state, std::vector<double>& calls, std::vector<double>& exchanges) {
  const double call = Median(calls), exchange = Median(exchanges);
  state.counters["call_us"] = call;
  state.counters["exchange_us"] = exchange;
  state.counters["per_iteration_us"] = call / kExchangesPerCall;
  state.counters["ratio"] = exchange > 0 ? call / kExchangesPerCall / exchange : 0;
}

void BM_ProcessorCall(benchmark::State& state) {
  Bench& b = TheBench();
  std::vector<double> calls, exchanges;
  for (auto _ : state) {
    KorUnicodeString answer;
    Utilities::CallError error = Utilities::MissingKPIIndexUrl;
    const long before = b.Requests();
    const Clock::time_point t0 = Clock::now();
    const KorHRESULT rc = b.U().CallGetOskaMissingProcessor("Cars", "p1,p2,p3,p4", "GWP,Water", answer, error);
    calls.push_back(Micros(Clock::now() - t0));
    if (rc != 1 || error != Utilities::NoCallError || answer != kLoading ||
        b.Requests() - before != kExchangesPerCall) {
      state.SkipWithError("the processor call did not make its four exchanges");
      return;
    }

    // The same request as the call's first: the query with the user fields and the processor.
    KorUnicodeString requestId;
    KorQuilxToolsServices::GUIDGenerator(requestId, 1);
    KorUnicodeString query = "&Domain=Cars&Physicalids=p1,p2,p3,p4&Metrics=GWP,Water&RequestID=" + requestId;
    b.U().AddUserInfo(query);
    const KorUnicodeString body = query + "&processorName=GetOskaMissing&type=RecurrentCall&iteration=1&cache=-1";
    const KorUnicodeString target = b.U().KPIIndexURL();
    for (int i = 0; i < kExchangesPerCall; ++i) {
      KorUnicodeString contentType(kFormType), single;
      const Clock::time_point t1 = Clock::now();
      const KorHRESULT one = b.U().CallWebservice(target, Utilities::POST, contentType, b.ContextLine(), body, single);
      exchanges.push_back(Micros(Clock::now() - t1));
      if (one != 1 || single != kLoading) {
        state.SkipWithError("a single exchange failed");
        return;
      }
    }
    state.SetIterationTime(calls.back() * 1e-6);
  }
  Report(state, calls, exchanges);
}
BENCHMARK(BM_ProcessorCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

void BM_RecurrentCall(benchmark::State& state) {
  Bench& b = TheBench();
  std::vector<double> calls, exchanges;
  for (auto _ : state) {
    const long before = b.Requests();
    const Clock::time_point t0 = Clock::now();
    const KorHRESULT rc = b.Client().SendRequest("BenchProcessor", b.Payload(), b.Result());
    calls.push_back(Micros(Clock::now() - t0));
    if (rc != 1 || b.Result()->GetResult() != kDone || b.Requests() - before != kExchangesPerCall) {
      state.SkipWithError("the recurrent call did not run its four iterations");
      return;
    }

    // The body of the last iteration, sent alone through the same connector.
    const KorUnicodeString body = b.Payload()->toString();
    for (int i = 0; i < kExchangesPerCall; ++i) {
      const Clock::time_point t1 = Clock::now();
      const KorHRESULT one = b.Client().SendRequest(b.Connector(), body, b.Callback());
      exchanges.push_back(Micros(Clock::now() - t1));
      if (one != 1 || !b.Callback()->GetStatus()) {
        state.SkipWithError("a single exchange failed");
        return;
      }
    }
    state.SetIterationTime(calls.back() * 1e-6);
  }
  Report(state, calls, exchanges);
}
BENCHMARK(BM_RecurrentCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
