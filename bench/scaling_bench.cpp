// How the cost of the text work grows with its size, each at two sizes (N and 2N):
//  - EncodeURI of 1 MB and 2 MB of URL text;
//  - toString of a request payload of 1,000 and 2,000 fields;
//  - GetErrors on an answer with 10,000 and 20,000 error objects.
// Linear growth shows as the same "per_item" time at both sizes (and as the fitted O(N)).
//
//   scaling_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorOmxJsonObject.h"
#include "KorPlatformTesting.h"

namespace {

// A cloud tenant whose URLs are read from the session alone: making a payload sends nothing.
void UseSession() {
  static const bool done = [] {
    return KorPlatformTesting::SetSession(
               R"({"tenant":{"id":"Acme","tavrelUrl":"https://plm.example:443/quenda",)"
               R"("ardentisUrl":"https://kpi.example/Ardentis"},"security":["jdoe","CompanyA","CommonSpace","Role"],)"
               R"("loginTicketAuth":{"ticket":"LT-bench-ticket","second":"s","code":0}})") >= 0;
  }();
  if (!done) throw std::runtime_error("session rejected");
}

std::string Numbered(const char* format, int n) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, n);
  return buffer;
}

// Time per item: the iteration time divided by the item count.
void PerItem(benchmark::State& state, std::int64_t items) {
  state.SetComplexityN(items);
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EncodeURI(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  // Query text with letters, digits, kept marks and characters to escape, in URL proportions.
  static constexpr char kPiece[] = "https://plm.example:443/quenda/resources?id=4F2A-77&name=Car door v2~draft_1.";
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text.append(kPiece, std::min(sizeof kPiece - 1, bytes - text.size()));
  const KorUnicodeString input(text.c_str());
  std::size_t outSize = 0;
  for (auto _ : state) {
    KorUnicodeString output;
    KorDQSustainabilityToolbox::EncodeURI(input, output);
    outSize = static_cast<std::size_t>(output.GetLengthInByte());
    benchmark::DoNotOptimize(output);
  }
  if (outSize <= bytes) state.SkipWithError("nothing was escaped");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  PerItem(state, static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeURI)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_PayloadToString(benchmark::State& state) {
  UseSession();
  const int fields = static_cast<int>(state.range(0));
  KorDQSustainabilityRequestPayload* payload = new KorDQSustainabilityRequestPayload();
  for (int i = 0; i < fields; ++i)
    payload->SetElement(Numbered("field%05d", i), Numbered("value-of-field-%05d-GWP%%2CWater", i));
  std::size_t length = 0;
  for (auto _ : state) {
    const KorUnicodeString body = payload->toString();
    length = static_cast<std::size_t>(body.GetLengthInByte());
    benchmark::DoNotOptimize(body);
  }
  payload->Release();
  if (length < static_cast<std::size_t>(fields) * 40) state.SkipWithError("the body lacks fields");
  PerItem(state, fields);
}
BENCHMARK(BM_PayloadToString)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

void BM_GetErrors(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string answer = R"({"status":"failed","errors":[)";
  for (int i = 0; i < count; ++i) {
    if (i) answer += ',';
    answer += Numbered(R"({"type":"KPI%05d","message":"The metric of object %d cannot be computed"})", i);
  }
  answer += R"(],"error":{"type":"KPI99999","message":"Some objects failed"}})";
  KorDQSustainabilityWebserviceResult* result = new KorDQSustainabilityWebserviceResult();
  result->SetResult(KorUnicodeString(answer.c_str()));
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<KorOmxJsonObject> errors;
    result->GetErrors(errors);
    found = errors.size();
    benchmark::DoNotOptimize(errors);
  }
  result->Release();
  if (found != static_cast<std::size_t>(count) + 1) state.SkipWithError("not every error was found");
  PerItem(state, count);
}
BENCHMARK(BM_GetErrors)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
