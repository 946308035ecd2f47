// One HTTP round trip on loopback, side by side against the same raw-socket server:
//  - the library: KorDQSustainabilityWebServicesUtilities::CallWebservice (GET) and
//    KorDQSustainabilityToolbox::SendRequest (POST), each through the platform's task service;
//  - the safe bare use of libcurl: a fresh easy handle per request on a connection cache shared
//    between the fresh handles (what the platform's transport does, since a reused handle can
//    be driven into reading freed memory by a peer);
//  - a bare easy handle reused for every request (keep-alive), one for GET, one for POST: the
//    fastest use of libcurl, for context;
//  - a fresh easy handle with a new connection each time, and a raw-socket HTTP/1.1 keep-alive
//    round trip (the floor), for context.
//
// BM_SideBySide runs them interleaved in one loop and reports the medians and their ratios;
// the target is the library's GET at most 1.10 times the safe bare use ("get_vs_safe").
// BM_AfterIdle compares a round trip that follows a pause of 2 ms (target 1.15), BM_CpuPerExchange
// the process's processor time per exchange (target 1.25), BM_Threads32 the throughput of 32
// threads each sending one request after another (target: the library at least 0.90 of the
// bare clients). The other benchmarks time each one alone, for context.
//
//   transport_bench --benchmark_counters_tabular=true --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchLoopback.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorPlatformTesting.h"

namespace {

using Clock = std::chrono::steady_clock;
using Utilities = KorDQSustainabilityWebServicesUtilities;
using Toolbox = KorDQSustainabilityToolbox;

constexpr const char* kAnswer = R"({"status":"done","value":42,"unit":"kgCO2e"})";
constexpr const char* kContextLine = "SecurityContext: ctx::KPIEngineer.CompanyA.CommonSpace";
constexpr const char* kFormType = "Content-Type:application/x-www-form-urlencoded; charset=UTF-8";
constexpr const char* kBody = "processorName=GetOskaMissing&type=RecurrentCall&iteration=1&cache=-1&Domain=Cars";

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

class Curl {
 public:
  Curl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    // Locked as the platform's share is, so that threads may share it too.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Curl() {
    for (CURL* h : {get_, post_})
      if (h) curl_easy_cleanup(h);
    curl_share_cleanup(share_);
  }
  CURL* Make(const std::string& url, bool post, curl_slist* headers, std::string* sink) const {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    if (post) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::char_traits<char>::length(kBody)));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody);
    }
    return h;
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Curl*>(user)->locks_[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Curl*>(user)->locks_[data].unlock(); }

  std::mutex locks_[CURL_LOCK_DATA_LAST];
  CURLSH* share_ = nullptr;
  CURL* get_ = nullptr;
  CURL* post_ = nullptr;
};

// Everything the round trips share, made once for the process.
class Bench {
 public:
  Bench() {
    server_.Route("/bench/get", benchnet::RawHttpServer::Fixed(200, kAnswer));
    server_.Route("/bench/post", benchnet::RawHttpServer::Fixed(200, kAnswer));
    getUrl_ = server_.Url() + "/bench/get";
    postUrl_ = server_.Url() + "/bench/post";
    rawGet_ = "GET /bench/get HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.Port()) + "\r\nAccept: */*\r\n" +
              kContextLine + "\r\n\r\n";

    // No tenant: the utilities object discovers nothing and sends nothing when made.
    if (KorPlatformTesting::SetSession(R"({"security":["jdoe","CompanyA","CommonSpace","ctx::KPIEngineer"]})") < 0)
      throw std::runtime_error("session rejected");
    utilities_ = new Utilities();
    headers_ = new KorDQSustainabilityRequestHeaders();
    headers_->SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    callback_ = new KorDQSustainabilityAsyncTaskCB();

    getHeaders_ = curl_slist_append(nullptr, kContextLine);
    postHeaders_ = curl_slist_append(nullptr, kFormType);
    curl_.get_ = curl_.Make(getUrl_, false, getHeaders_, &sink_);
    curl_.post_ = curl_.Make(postUrl_, true, postHeaders_, &sink_);
    raw_ = std::make_unique<benchnet::RawHttpClient>(server_.Port());
  }
  ~Bench() {
    callback_->Release();
    headers_->Release();
    utilities_->Release();
    raw_.reset();
    curl_slist_free_all(getHeaders_);
    curl_slist_free_all(postHeaders_);
  }

  // Each returns whether the answer came back whole.
  bool Raw() { return raw_->RoundTrip(rawGet_) == kAnswer; }
  bool CurlReused(bool post) { return Perform(post ? curl_.post_ : curl_.get_); }
  bool CurlFresh(bool shareConnections) { return CurlFresh(shareConnections, sink_); }
  // The safe bare use, callable from any thread with a sink of its own.
  bool CurlFresh(bool shareConnections, std::string& sink) {
    CURL* h = curl_.Make(getUrl_, false, getHeaders_, &sink);
    if (shareConnections) {
      curl_easy_setopt(h, CURLOPT_SHARE, curl_.share_);
      curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 64L);
    }
    sink.clear();
    long status = 0;
    const bool ok = curl_easy_perform(h) == CURLE_OK &&
                    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
                    sink == kAnswer;
    curl_easy_cleanup(h);
    return ok;
  }
  bool LibraryGet() { return LibraryGet(*utilities_); }
  // Callable from any thread with a utilities object of its own.
  bool LibraryGet(Utilities& utilities) {
    KorUnicodeString line(kContextLine);
    const KorUnicodeString url(getUrl_.c_str());
    KorUnicodeString answer;
    return utilities.CallWebservice(url, Utilities::GET, line, KorUnicodeString(), KorUnicodeString(), answer) == 1 &&
           answer == kAnswer;
  }
  bool LibraryPost() {
    const KorUnicodeString url(postUrl_.c_str());
    const KorUnicodeString data(kBody);
    return Toolbox::SendRequest(url, Toolbox::POST, headers_, data, callback_) == 1 && callback_->GetStatus() &&
           callback_->GetAnswer() == kAnswer;
  }
  long Accepted() const { return server_.Accepted(); }

 private:
  bool Perform(CURL* h) {
    sink_.clear();
    long status = 0;
    return curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
           status == 200 && sink_ == kAnswer;
  }

  benchnet::RawHttpServer server_;
  std::string getUrl_, postUrl_, rawGet_, sink_;
  Curl curl_;
  curl_slist* getHeaders_ = nullptr;
  curl_slist* postHeaders_ = nullptr;
  std::unique_ptr<benchnet::RawHttpClient> raw_;
  Utilities* utilities_ = nullptr;
  KorDQSustainabilityRequestHeaders* headers_ = nullptr;
  KorDQSustainabilityAsyncTaskCB* callback_ = nullptr;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

template <class F>
void Alone(benchmark::State& state, F&& roundTrip) {
  Bench& b = TheBench();
  for (int i = 0; i < 20; ++i) roundTrip(b);  // connections open, caches warm
  for (auto _ : state)
    if (!roundTrip(b)) {
      state.SkipWithError("the answer did not come back whole");
      break;
    }
}

void BM_RawSocketKeepAlive(benchmark::State& state) {
  Alone(state, [](Bench& b) { return b.Raw(); });
}
void BM_CurlReusedHandleGet(benchmark::State& state) {
  Alone(state, [](Bench& b) { return b.CurlReused(false); });
}
void BM_CurlReusedHandlePost(benchmark::State& state) {
  Alone(state, [](Bench& b) { return b.CurlReused(true); });
}
void BM_CurlFreshHandleSharedCacheGet(benchmark::State& state) {
  Alone(state, [](Bench& b) { return b.CurlFresh(true); });
}
void BM_CurlNewConnectionGet(benchmark::State& state) {
  Alone(state, [](Bench& b) { return b.CurlFresh(false); });
}
void BM_LibraryCallWebserviceGet(benchmark::State& state) {
  Alone(state, [](Bench& b) { return b.LibraryGet(); });
}
void BM_LibrarySendRequestPost(benchmark::State& state) {
  Alone(state, [](Bench& b) { return b.LibraryPost(); });
}

// The count of new connections is bounded: each leaves a socket in TIME_WAIT.
BENCHMARK(BM_RawSocketKeepAlive)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_CurlReusedHandleGet)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_CurlReusedHandlePost)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_CurlFreshHandleSharedCacheGet)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_CurlNewConnectionGet)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_LibraryCallWebserviceGet)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_LibrarySendRequestPost)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

template <class F>
double Timed(F&& roundTrip) {
  const Clock::time_point t0 = Clock::now();
  const bool ok = roundTrip();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return ok ? us : -1.0;
}

// All variants in one loop, so that a noisy neighbour weighs on each of them alike. Each
// keep-alive variant runs a burst of round trips: the first of a burst follows the other
// variants' traffic and is kept apart ("first"), the rest are back to back. The new-connection
// variant runs once a round. The iteration time is the library's GET; the counters are
// medians in microseconds and the ratios of the medians.
void BM_SideBySide(benchmark::State& state) {
  constexpr int kBurst = 4;
  Bench& b = TheBench();
  enum { kRaw, kCurlGet, kCurlPost, kSafeGet, kLibGet, kLibPost, kKeepAlive, kFresh = kKeepAlive, kCount };
  const std::function<bool()> roundTrips[kCount] = {
      [&] { return b.Raw(); },           [&] { return b.CurlReused(false); }, [&] { return b.CurlReused(true); },
      [&] { return b.CurlFresh(true); }, [&] { return b.LibraryGet(); },      [&] { return b.LibraryPost(); },
      [&] { return b.CurlFresh(false); }};
  std::vector<double> warm[kCount], first[kCount];
  for (int i = 0; i < 20; ++i)
    for (int v = 0; v < kKeepAlive; ++v) roundTrips[v]();
  const long acceptedBefore = b.Accepted();
  long rounds = 0;

  for (auto _ : state) {
    double libGet = 0;
    for (int v = 0; v < kCount; ++v) {
      const int runs = v < kKeepAlive ? kBurst : 1;
      for (int r = 0; r < runs; ++r) {
        const double us = Timed(roundTrips[v]);
        if (us < 0) {
          state.SkipWithError("an answer did not come back whole");
          return;
        }
        (r == 0 && v < kKeepAlive ? first : warm)[v].push_back(us);
        if (v == kLibGet && r == kBurst - 1) libGet = us;
      }
    }
    ++rounds;
    state.SetIterationTime(libGet * 1e-6);
  }
  // Each new-connection round trip opens one connection; the library, the shared cache and the
  // reused handles must not open any (a few spare for the server's own closes).
  if (b.Accepted() - acceptedBefore > rounds + 4) {
    state.SkipWithError("a keep-alive client opened new connections");
    return;
  }
  double m[kCount];
  for (int v = 0; v < kCount; ++v) m[v] = Median(warm[v]);
  state.counters["raw_us"] = m[kRaw];
  state.counters["reused_get_us"] = m[kCurlGet];
  state.counters["safe_get_us"] = m[kSafeGet];
  state.counters["lib_get_us"] = m[kLibGet];
  state.counters["reused_post_us"] = m[kCurlPost];
  state.counters["lib_post_us"] = m[kLibPost];
  state.counters["new_conn_us"] = m[kFresh];
  state.counters["get_vs_safe"] = m[kLibGet] / m[kSafeGet];
  state.counters["get_vs_reused"] = m[kLibGet] / m[kCurlGet];
  state.counters["post_vs_reused"] = m[kLibPost] / m[kCurlPost];
  state.counters["safe_vs_reused"] = m[kSafeGet] / m[kCurlGet];
  state.counters["reused_vs_raw"] = m[kCurlGet] / m[kRaw];
  state.counters["lib_get_first_us"] = Median(first[kLibGet]);
  state.counters["safe_get_first_us"] = Median(first[kSafeGet]);
}
BENCHMARK(BM_SideBySide)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);

// One round trip after the process has slept for 2 ms: a client that sends now and then. The
// library beside the safe bare use (the target) and the reused handle, in turns.
void BM_AfterIdle(benchmark::State& state) {
  Bench& b = TheBench();
  std::vector<double> safe, reused, lib;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double s = Timed([&] { return b.CurlFresh(true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double c = Timed([&] { return b.CurlReused(false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double l = Timed([&] { return b.LibraryGet(); });
    if (s < 0 || c < 0 || l < 0) {
      state.SkipWithError("an answer did not come back whole");
      return;
    }
    safe.push_back(s);
    reused.push_back(c);
    lib.push_back(l);
    state.SetIterationTime(l * 1e-6);
  }
  const double ms = Median(safe), mc = Median(reused), ml = Median(lib);
  state.counters["safe_get_us"] = ms;
  state.counters["reused_get_us"] = mc;
  state.counters["lib_get_us"] = ml;
  state.counters["get_vs_safe"] = ml / ms;
  state.counters["get_vs_reused"] = ml / mc;
}
BENCHMARK(BM_AfterIdle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

double ProcessCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Processor time of the whole process (every thread, the in-process server's included, which
// costs both sides alike) per exchange, in blocks of 100 exchanges, the library and the safe bare
// use in turns.
void BM_CpuPerExchange(benchmark::State& state) {
  constexpr int kBlock = 100;
  Bench& b = TheBench();
  std::vector<double> safe, lib;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const double t0 = ProcessCpuUs();
      for (int i = 0; i < kBlock; ++i)
        if (!(side == 0 ? b.CurlFresh(true) : b.LibraryGet())) {
          state.SkipWithError("an answer did not come back whole");
          return;
        }
      (side == 0 ? safe : lib).push_back((ProcessCpuUs() - t0) / kBlock);
    }
    state.SetIterationTime(lib.back() * 1e-6);
  }
  const double ms = Median(safe), ml = Median(lib);
  state.counters["safe_cpu_us"] = ms;
  state.counters["lib_cpu_us"] = ml;
  state.counters["cpu_vs_safe"] = ml / ms;
}
BENCHMARK(BM_CpuPerExchange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// 32 threads, each sending kEach requests one after another, all to the same server: the
// library (a utilities object per thread) against 32 safe bare clients, in turns. Exchanges
// per second of the whole run, median of the turns.
void BM_Threads32(benchmark::State& state) {
  constexpr int kThreads = 32;
  constexpr int kEach = 100;
  Bench& b = TheBench();
  std::vector<Utilities*> utilities;
  for (int t = 0; t < kThreads; ++t) utilities.push_back(new Utilities());
  std::vector<double> safe, lib;
  std::atomic<int> failures{0};
  auto run = [&](bool library) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        std::string sink;
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i)
          if (!(library ? b.LibraryGet(*utilities[static_cast<std::size_t>(t)]) : b.CurlFresh(true, sink))) ++failures;
      });
    while (ready.load() < kThreads) std::this_thread::yield();
    const Clock::time_point t0 = Clock::now();
    go = true;
    for (std::thread& th : threads) th.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return kThreads * kEach / seconds;
  };
  run(false);  // every thread's connection opened before the count
  run(true);
  for (auto _ : state) {
    safe.push_back(run(false));
    lib.push_back(run(true));
    state.SetIterationTime(kThreads * kEach / lib.back());
  }
  for (Utilities* u : utilities) u->Release();
  if (failures.load() != 0) {
    state.SkipWithError("an answer did not come back whole");
    return;
  }
  const double ms = Median(safe), ml = Median(lib);
  state.counters["safe_per_s"] = ms;
  state.counters["lib_per_s"] = ml;
  state.counters["lib_vs_safe"] = ml / ms;
}
BENCHMARK(BM_Threads32)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
