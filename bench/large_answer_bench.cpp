// Large answers at the speed of the socket: a GET answered with 100 MB or 10 MB, the library
// (CallWebservice, the answer handed back as text) beside a raw-socket reader of the same bytes
// from the same loopback server, in turns. The raw reader keeps one connection alive and reads
// each answer straight into one buffer it keeps (no copy, no fresh memory): the floor. For
// information, the same reader with a fresh buffer for each answer ("raw_fresh_ms"), as a reader
// that hands each body on must have: the system then clears every page it gives.
//  - "lib_vs_raw": the library's median time over the reader's (target at most 1.10);
//  - "peak_vs_body": the growth of the process's peak resident size during one library
//    exchange, over the body size (target at most 1.05). The growth is measured from the
//    resident size just before the exchange, so memory the transport keeps from one exchange
//    to the next counts in it once it is touched again.
//
//   large_answer_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchLoopback.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorPlatformTesting.h"

namespace {

using Clock = std::chrono::steady_clock;
using Utilities = KorDQSustainabilityWebServicesUtilities;

// A JSON-looking text of exactly `n` bytes, without zero bytes, with some multi-byte UTF-8.
std::string BigText(std::size_t n) {
  static constexpr char kPiece[] = R"({"id":"p0001","GWP":12.5,"Wasser":3.25,"name":"Tür vorne"},)";
  std::string text;
  text.reserve(n);
  while (text.size() < n) text.append(kPiece, std::min(sizeof kPiece - 1, n - text.size()));
  // Never a cut sequence at the end: the last bytes are plain.
  for (std::size_t i = text.size() > 8 ? text.size() - 8 : 0; i < text.size(); ++i) text[i] = ' ';
  return text;
}

using benchnet::Median;

// One keep-alive connection; each answer's body read straight into the kept buffer.
class RawReader {
 public:
  explicit RawReader(int port) : fd_(benchnet::ConnectLoopback(port)) {}
  ~RawReader() { ::close(fd_); }
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;

  // The body's size, or 0 when the answer did not come whole. `fresh`: into a buffer of its own.
  std::size_t Get(const std::string& path, bool fresh = false) {
    if (fresh) std::string().swap(body_);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!benchnet::SendAll(fd_, request.data(), request.size())) return 0;
    std::string head;
    char c[4096];
    std::size_t headEnd;
    while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n <= 0) return 0;
      head.append(c, static_cast<std::size_t>(n));
    }
    const std::size_t cl = head.find("Content-Length: ");
    const std::size_t length = cl < headEnd ? std::strtoull(head.c_str() + cl + 16, nullptr, 10) : 0;
    if (fresh) {
      body_.reserve(length);  // untouched until the bytes come, as a growing body would be
      body_.append(std::min(length, head.size() - (headEnd + 4)), '\0');
    }
    if (body_.size() < length) body_.resize(length);
    std::size_t have = std::min(length, head.size() - (headEnd + 4));
    std::copy_n(head.data() + headEnd + 4, have, body_.data());
    while (have < length) {
      const ssize_t n = ::recv(fd_, body_.data() + have, length - have, 0);
      if (n <= 0) return 0;
      have += static_cast<std::size_t>(n);
    }
    return length;
  }

 private:
  int fd_ = -1;
  std::string body_;
};

struct Site {
  Site() {
    server.Route("/big/100", benchnet::RawHttpServer::Fixed(200, BigText(std::size_t{100} << 20)));
    server.Route("/big/10", benchnet::RawHttpServer::Fixed(200, BigText(std::size_t{10} << 20)));
    if (KorPlatformTesting::SetSession(R"({"security":["jdoe","CompanyA","CommonSpace","ctx::KPIEngineer"]})") < 0)
      throw std::runtime_error("session rejected");
  }
  benchnet::RawHttpServer server;
};

Site& TheSite() {
  static Site site;
  return site;
}

void BM_LargeAnswer(benchmark::State& state) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  const std::size_t bytes = megabytes << 20;
  const std::string path = "/big/" + std::to_string(megabytes);
  Site& site = TheSite();
  RawReader raw(site.server.Port());
  Utilities* utilities = new Utilities();
  const KorUnicodeString url((site.server.Url() + path).c_str());
  KorUnicodeString line("SecurityContext: ctx::KPIEngineer.CompanyA.CommonSpace");
  auto library = [&](KorUnicodeString& answer) {
    return utilities->CallWebservice(url, Utilities::GET, line, KorUnicodeString(), KorUnicodeString(), answer) == 1 &&
           static_cast<std::size_t>(answer.GetLengthInByte()) == bytes;
  };
  bool ok = raw.Get(path) == bytes;
  {
    KorUnicodeString warm;
    ok = ok && library(warm);
  }
  std::vector<double> rawMs, freshMs, libMs, peaks;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    ok = ok && raw.Get(path) == bytes;
    rawMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    ok = ok && raw.Get(path, true) == bytes;
    freshMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    raw.Get(path);  // its own buffer back, for the next round

    const bool reset = benchnet::ResetPeakResident();
    const long long before = benchnet::StatusBytes("VmRSS");
    t0 = Clock::now();
    {
      KorUnicodeString answer;  // a caller's fresh answer, let go before the next round
      ok = ok && library(answer);
      libMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      const long long peak = benchnet::StatusBytes("VmHWM");
      if (reset && before > 0 && peak > 0) peaks.push_back(static_cast<double>(peak - before));
    }
    state.SetIterationTime(libMs.back() * 1e-3);
    if (!ok) break;
  }
  utilities->Release();
  if (!ok) {
    state.SkipWithError("an answer did not come back whole");
    return;
  }
  state.counters["raw_ms"] = Median(rawMs);
  state.counters["lib_ms"] = Median(libMs);
  state.counters["lib_vs_raw"] = Median(libMs) / Median(rawMs);
  state.counters["raw_fresh_ms"] = Median(freshMs);
  state.counters["lib_vs_raw_fresh"] = Median(libMs) / Median(freshMs);
  state.counters["peak_vs_body"] =
      peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end()) / static_cast<double>(bytes);
}
BENCHMARK(BM_LargeAnswer)->Arg(100)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeAnswer)->Arg(10)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
