// Metric display names: the first GetMetricNLS call on a resource of 200,000 metrics (read,
// parse, invert) measured side by side with the JSON library's own parse of the same text, and
// a look-up in the filled cache.
//
// Targets: the first call within 1.5 times the plain parse ("ratio"); a cached look-up under
// 5 us. The first call reads the file, checks and scans the text once, merges repeated names,
// groups the display texts and builds the inverted object; the parse only builds a document.
//
//   metric_names_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorOmxJsonObject.h"
#include "KorPlatformTesting.h"

namespace {

constexpr int kMetrics = 200000;

std::string Numbered(const char* format, int n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, n);
  return buffer;
}
std::string Key(int i) { return Numbered("KPI.Metric.%06d", i); }
// Every twentieth metric shares the display text of the one before it, and every thousandth
// a third one joins them, so that the shared-text lists are built too.
int DisplayOf(int i) {
  if (i % 1000 == 998) return i - 2;
  if (i % 20 == 19 || i % 1000 == 997) return i - 1;
  return i;
}
std::string Display(int i) { return Numbered("Display text of metric %06d", i); }

// The resource below a file:// server URL, and a utilities object whose "Url" points there.
class Resource {
 public:
  Resource() {
    char pattern[] = "/tmp/kordq-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    text_.reserve(static_cast<std::size_t>(kMetrics) * 52);
    text_ += '{';
    for (int i = 0; i < kMetrics; ++i) {
      if (i) text_ += ',';
      text_ += '"' + Key(i) + "\":\"" + Display(DisplayOf(i)) + '"';
    }
    text_ += '}';
    const std::filesystem::path file = dir_ / "webapps/KPICore/assets/nls/KPIMetricNLS_en.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text_;

    const std::string session = R"({"args":{"Url":"file://)" + dir_.string() + R"("}})";
    if (KorPlatformTesting::SetSession(session) < 0) throw std::runtime_error("session rejected");
    utilities_ = new KorDQSustainabilityWebServicesUtilities();  // no tenant: nothing is discovered
  }
  ~Resource() {
    utilities_->Release();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Text() const { return text_; }
  KorDQSustainabilityWebServicesUtilities& Utilities() const { return *utilities_; }

 private:
  std::filesystem::path dir_;
  std::string text_;
  KorDQSustainabilityWebServicesUtilities* utilities_ = nullptr;
};

Resource& TheResource() {
  static Resource resource;
  return resource;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each iteration parses the text with the JSON library, then makes a first call with an empty
// cache; the iteration time is the first call's, the parse goes into the counters.
void BM_FirstCallVersusParse(benchmark::State& state) {
  Resource& r = TheResource();
  const KorUnicodeString wanted = Display(DisplayOf(12345)).c_str();
  double parseTotal = 0, callTotal = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    boost::json::value parsed = boost::json::parse(r.Text());
    const Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(parsed);

    std::optional<KorOmxJsonObject> cache;
    KorUnicodeString unused, result;
    const Clock::time_point t2 = Clock::now();
    const KorHRESULT code = r.Utilities().GetMetricNLS(unused, wanted, result, cache);
    const Clock::time_point t3 = Clock::now();
    if (code < 0 || result.Utf8() != Key(12345)) {
      state.SkipWithError("the first call did not find the metric");
      break;
    }
    parseTotal += Seconds(t1 - t0);
    callTotal += Seconds(t3 - t2);
    state.SetIterationTime(Seconds(t3 - t2));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(r.Text().size());
  state.counters["parse_ms"] = n > 0 ? 1e3 * parseTotal / n : 0;
  state.counters["first_call_ms"] = n > 0 ? 1e3 * callTotal / n : 0;
  state.counters["ratio"] = parseTotal > 0 ? callTotal / parseTotal : 0;
}
BENCHMARK(BM_FirstCallVersusParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Look-ups in a filled cache: single keys, shared texts (two and three keys) and a miss.
void BM_CachedLookup(benchmark::State& state) {
  Resource& r = TheResource();
  std::optional<KorOmxJsonObject> cache;
  KorUnicodeString unused, result;
  r.Utilities().GetMetricNLS(unused, Display(0).c_str(), result, cache);

  std::vector<KorUnicodeString> wanted;
  for (int i = 0; i < 1024; ++i) wanted.emplace_back(Display(DisplayOf((i * 7919) % kMetrics)).c_str());
  wanted[1] = Display(18).c_str();   // two keys
  wanted[2] = Display(996).c_str();  // three keys
  wanted[3] = "No such display text";
  std::size_t next = 0, found = 0;
  for (auto _ : state) {
    const KorHRESULT code = r.Utilities().GetMetricNLS(unused, wanted[next], result, cache);
    found += code >= 0 ? 1 : 0;
    benchmark::DoNotOptimize(result);
    next = (next + 1) & 1023;
  }
  if (result.IsEmpty() || found == 0) state.SkipWithError("nothing was found");
  state.counters["found_share"] =
      state.iterations() ? static_cast<double>(found) / static_cast<double>(state.iterations()) : 0;
}
BENCHMARK(BM_CachedLookup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
