// Cockpit metrics from a filled cache of 1,000 cockpits, beside the same map look-up and list
// copy written directly: an answer from the cache should cost no more than that.
//
//   cockpit_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorPlatformTesting.h"

namespace {

constexpr int kCockpits = 1000;
constexpr int kMetricsPerCockpit = 20;

// The result is cut at 63 characters if it is longer; the names made here stay well below that.
std::string Numbered(const char* format, int n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, n);
  return buffer;
}
std::string CockpitName(int i) { return Numbered("Cockpit %04d", i); }
// Numbers run on across cockpits so that no two share a metric: cockpit 2, metric 3 gives 2 * 20 +
// 3 = 43, "KPI.Metric.000043".
std::string MetricName(int cockpit, int j) { return Numbered("KPI.Metric.%06d", cockpit * kMetricsPerCockpit + j); }

// The authorised context below a file:// server URL, and a utilities object whose cache has
// been filled from it.
class Context {
 public:
  // The order matters: the file has to be on disk and the session set before the first look-up,
  // which is made here so that the timed loops start after it.
  Context() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kordq-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string text = R"({"cockpits":[)";
    for (int i = 0; i < kCockpits; ++i) {
      if (i) text += ',';
      text += R"({"name":")" + CockpitName(i) + R"(","leaveKpis":[)";
      std::vector<KorUnicodeString>& list = direct_[CockpitName(i).c_str()];
      for (int j = 0; j < kMetricsPerCockpit; ++j) {
        if (j) text += ',';
        text += '"' + MetricName(i, j) + '"';
        list.emplace_back(MetricName(i, j).c_str());
      }
      text += "]}";
    }
    text += "]}";
    const std::filesystem::path file = dir_ / "resources/Ardentis/security/getAuthorizedContext";
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the library looks for it.
    std::ofstream(file, std::ios::binary) << text;

    const std::string session =
        R"({"args":{"Url":"file://)" + dir_.string() + R"("},"security":["u","Org","Space","Role"]})";
    if (KorPlatformTesting::SetSession(session) < 0) throw std::runtime_error("session rejected");
    utilities_ = new KorDQSustainabilityWebServicesUtilities();  // no tenant: nothing is discovered
    std::vector<KorUnicodeString> metrics;
    if (utilities_->GetCockpitMetrics(CockpitName(0).c_str(), metrics) < 0 ||
        metrics.size() != static_cast<std::size_t>(kMetricsPerCockpit))
      throw std::runtime_error("the cockpit cache was not filled");
    // 389 and 1000 share no factor, so the first 1,000 entries name every cockpit once, in
    // scattered order (0, 389, 778, 167, ...), and the last 24 repeat the start. Made beforehand,
    // the keys cost the timed loops no formatting.
    for (int i = 0; i < 1024; ++i) wanted_.emplace_back(CockpitName((i * 389) % kCockpits).c_str());
  }
  ~Context() {
    utilities_->Release();
    std::error_code ignored;
    // The error_code overload reports a failed removal there instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
  KorDQSustainabilityWebServicesUtilities& Utilities() const { return *utilities_; }
  std::map<KorUnicodeString, std::vector<KorUnicodeString>>& Direct() { return direct_; }
  const std::vector<KorUnicodeString>& Wanted() const { return wanted_; }

 private:
  std::filesystem::path dir_;
  std::map<KorUnicodeString, std::vector<KorUnicodeString>> direct_;
  std::vector<KorUnicodeString> wanted_;
  KorDQSustainabilityWebServicesUtilities* utilities_ = nullptr;
};

// Built on the first call and shared by both benchmarks, which call it ahead of their loops to
// keep the set-up untimed.
Context& TheContext() {
  static Context context;
  return context;
}

void BM_CockpitMetricsFromCache(benchmark::State& state) {
  Context& c = TheContext();
  std::vector<KorUnicodeString> metrics;
  std::size_t next = 0;
  for (auto _ : state) {
    if (c.Utilities().GetCockpitMetrics(c.Wanted()[next], metrics) < 0) {
      state.SkipWithError("look-up failed");
      break;
    }
    benchmark::DoNotOptimize(metrics.data());
    // Wraps from 1023 to 0; the mask relies on Wanted() holding exactly 1024 names, a power of
    // two.
    next = (next + 1) & 1023;
  }
  // Checked after the loop, so untimed; it sees the last list only.
  if (metrics.size() != static_cast<std::size_t>(kMetricsPerCockpit)) state.SkipWithError("wrong list");
}
BENCHMARK(BM_CockpitMetricsFromCache)->Unit(benchmark::kNanosecond);

// The floor: one look-up in a map of the same shape and a copy of the list found.
void BM_MapLookupAndListCopy(benchmark::State& state) {
  Context& c = TheContext();
  std::vector<KorUnicodeString> metrics;
  std::size_t next = 0;
  for (auto _ : state) {
    // operator[] would insert a missing key, but every wanted name was put in the map by the
    // constructor, so it never grows here.
    metrics = c.Direct()[c.Wanted()[next]];
    benchmark::DoNotOptimize(metrics.data());
    next = (next + 1) & 1023;
  }
}
BENCHMARK(BM_MapLookupAndListCopy)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
