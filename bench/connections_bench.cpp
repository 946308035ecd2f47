// Connections at scale, against bare libcurl clients of the designs a careful program would use,
// all against the same raw-socket loopback server (four serving threads), in one run with the
// sides interleaved:
//  - BM_Threads/N: N threads (1, 4, 16, 32, 64; the machine's CPUs all in use), each sending one
//    GET after another: the library (CallWebservice, a utilities object per thread) against N
//    bare clients that each keep a connection cache of their own (a fresh easy handle per request
//    with curl_easy_perform, on a CURLSH of the client's own sharing connections and DNS, no lock
//    functions). Requests per second of each turn and the median call; target: the library at
//    least 1.0 times the bare clients at every count ("lib_vs_bare").
//  - BM_RoundTrip: one thread, round trips in bursts, every variant in each round: the library's
//    GET (CallWebservice) and POST (KorDQSustainabilityToolbox::SendRequest) against the same
//    design in bare libcurl (one multi handle kept for the thread, a fresh easy handle per
//    request: target for the GET at most 1.05, "get_vs_multi"), a reused bare easy handle (the
//    fastest use of libcurl, which 7.88 cannot make safely: "get_vs_reused", for information) and
//    the bare client of BM_Threads ("get_vs_bare").
// Every loop is bounded in count.
//
//   connections_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

using benchnet::Median;

// The server and the URLs, made once for the process.
struct Site {
  Site() : server(4) {
    server.Route("/bench/get", benchnet::RawHttpServer::Fixed(200, kAnswer));
    server.Route("/bench/post", benchnet::RawHttpServer::Fixed(200, kAnswer));
    getUrl = server.Url() + "/bench/get";
    postUrl = server.Url() + "/bench/post";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (KorPlatformTesting::SetSession(R"({"security":["jdoe","CompanyA","CommonSpace","ctx::KPIEngineer"]})") < 0)
      throw std::runtime_error("session rejected");
  }
  benchnet::RawHttpServer server;
  std::string getUrl, postUrl;
};

Site& TheSite() {
  static Site site;
  return site;
}

// What every bare client sets on a fresh easy handle.
CURL* FreshHandle(const std::string& url, bool post, curl_slist* headers, std::string* sink) {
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

bool Answered(CURL* h, CURLcode rc, const std::string& sink) {
  long status = 0;
  return rc == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
         sink == kAnswer;
}

// The bare clients, one per thread, each with the state its design keeps.
class BareClient {
 public:
  BareClient() {
    share_ = curl_share_init();  // this client's alone: no lock functions
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    multi_ = curl_multi_init();
    getHeaders_ = curl_slist_append(nullptr, kContextLine);
    postHeaders_ = curl_slist_append(nullptr, kFormType);
  }
  ~BareClient() {
    if (reusedGet_) curl_easy_cleanup(reusedGet_);
    if (reusedPost_) curl_easy_cleanup(reusedPost_);
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
    curl_slist_free_all(getHeaders_);
    curl_slist_free_all(postHeaders_);
  }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // A fresh handle per request through curl_easy_perform, on the client's own share.
  bool OwnCache(bool post) {
    CURL* h = Fresh(post);
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    const bool ok = Answered(h, curl_easy_perform(h), sink_);
    curl_easy_cleanup(h);
    return ok;
  }
  // A fresh handle per request driven by the thread's one multi handle (which keeps the
  // connections): the transport's own design.
  bool ThreadMulti(bool post) {
    CURL* h = Fresh(post);
    curl_multi_add_handle(multi_, h);
    CURLcode result = CURLE_FAILED_INIT;
    for (int guard = 0; guard < 100000; ++guard) {
      int running = 0;
      if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
      int left = 0;
      if (const CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        result = msg->data.result;
        break;
      }
    }
    curl_multi_remove_handle(multi_, h);
    const bool ok = Answered(h, result, sink_);
    curl_easy_cleanup(h);
    return ok;
  }
  // One easy handle for every request: fast, and unsafe with 7.88 against a hostile peer.
  bool Reused(bool post) {
    CURL*& h = post ? reusedPost_ : reusedGet_;
    if (!h)
      h = FreshHandle(post ? TheSite().postUrl : TheSite().getUrl, post, post ? postHeaders_ : getHeaders_, &sink_);
    sink_.clear();
    return Answered(h, curl_easy_perform(h), sink_);
  }

 private:
  CURL* Fresh(bool post) {
    sink_.clear();
    return FreshHandle(post ? TheSite().postUrl : TheSite().getUrl, post, post ? postHeaders_ : getHeaders_, &sink_);
  }
  CURLSH* share_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* getHeaders_ = nullptr;
  curl_slist* postHeaders_ = nullptr;
  CURL* reusedGet_ = nullptr;
  CURL* reusedPost_ = nullptr;
  std::string sink_;
};

// The library as a caller on one thread uses it.
class LibraryClient {
 public:
  LibraryClient()
      : utilities_(new Utilities()),
        headers_(new KorDQSustainabilityRequestHeaders()),
        callback_(new KorDQSustainabilityAsyncTaskCB()) {
    headers_->SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  }
  ~LibraryClient() {
    callback_->Release();
    headers_->Release();
    utilities_->Release();
  }
  LibraryClient(const LibraryClient&) = delete;
  LibraryClient& operator=(const LibraryClient&) = delete;

  bool Get() {
    KorUnicodeString line(kContextLine);
    const KorUnicodeString url(TheSite().getUrl.c_str());
    KorUnicodeString answer;
    return utilities_->CallWebservice(url, Utilities::GET, line, KorUnicodeString(), KorUnicodeString(), answer) == 1 &&
           answer == kAnswer;
  }
  bool Post() {
    const KorUnicodeString url(TheSite().postUrl.c_str());
    const KorUnicodeString data(kBody);
    return Toolbox::SendRequest(url, Toolbox::POST, headers_, data, callback_) == 1 && callback_->GetStatus() &&
           callback_->GetAnswer() == kAnswer;
  }

 private:
  Utilities* utilities_;
  KorDQSustainabilityRequestHeaders* headers_;
  KorDQSustainabilityAsyncTaskCB* callback_;
};

// Threads kept for the whole benchmark, so that each keeps its connections from turn to turn
// as a long-lived caller does; each turn, every thread sends `each` requests one side's way.
class Workers {
 public:
  explicit Workers(int count) {
    for (int t = 0; t < count; ++t) threads_.emplace_back([this] { Work(); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      ++generation_;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  struct Turn {
    double perSecond = 0;
    double medianUs = 0;
    int failures = 0;
  };
  Turn Run(bool library, int each) {
    std::unique_lock<std::mutex> lock(mutex_);
    library_ = library;
    each_ = each;
    finished_ = 0;
    failures_ = 0;
    latencies_.clear();
    ++generation_;
    const Clock::time_point t0 = Clock::now();
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ == static_cast<int>(threads_.size()); });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    Turn turn;
    turn.perSecond = static_cast<double>(threads_.size()) * each / seconds;
    turn.medianUs = Median(latencies_);
    turn.failures = failures_;
    return turn;
  }

 private:
  void Work() {
    BareClient bare;
    LibraryClient library;
    std::vector<double> mine;
    long seen = 0;
    for (;;) {
      bool useLibrary = false;
      int each = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (quit_) return;
        useLibrary = library_;
        each = each_;
      }
      mine.clear();
      int failed = 0;
      for (int i = 0; i < each; ++i) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = useLibrary ? library.Get() : bare.OwnCache(false);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        failed += ok ? 0 : 1;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        latencies_.insert(latencies_.end(), mine.begin(), mine.end());
        failures_ += failed;
        ++finished_;
      }
      done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  long generation_ = 0;
  bool quit_ = false;
  bool library_ = false;
  int each_ = 0;
  int finished_ = 0;
  int failures_ = 0;
  std::vector<double> latencies_;
};

void BM_Threads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int each = std::max(100, 12000 / threads);  // about 12,000 requests a turn
  TheSite();
  Workers workers(threads);
  workers.Run(false, 20);  // every thread's connections open before the count
  workers.Run(true, 20);
  std::vector<double> bare, lib, bareUs, libUs;
  int failures = 0;
  for (auto _ : state) {
    const Workers::Turn b = workers.Run(false, each);
    const Workers::Turn l = workers.Run(true, each);
    failures += b.failures + l.failures;
    bare.push_back(b.perSecond);
    lib.push_back(l.perSecond);
    bareUs.push_back(b.medianUs);
    libUs.push_back(l.medianUs);
    state.SetIterationTime(static_cast<double>(threads) * each / l.perSecond);
  }
  if (failures != 0) {
    state.SkipWithError("an answer did not come back whole");
    return;
  }
  state.counters["bare_per_s"] = Median(bare);
  state.counters["lib_per_s"] = Median(lib);
  state.counters["lib_vs_bare"] = Median(lib) / Median(bare);
  state.counters["bare_call_us"] = Median(bareUs);
  state.counters["lib_call_us"] = Median(libUs);
}
BENCHMARK(BM_Threads)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

template <class F>
double Timed(F&& roundTrip) {
  const Clock::time_point t0 = Clock::now();
  const bool ok = roundTrip();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return ok ? us : -1.0;
}

void BM_RoundTrip(benchmark::State& state) {
  constexpr int kBurst = 4;
  TheSite();
  BareClient bare;
  LibraryClient library;
  enum { kLibGet, kMultiGet, kReusedGet, kOwnCacheGet, kLibPost, kMultiPost, kReusedPost, kOwnCachePost, kCount };
  const std::function<bool()> trips[kCount] = {
      [&] { return library.Get(); },      [&] { return bare.ThreadMulti(false); },
      [&] { return bare.Reused(false); }, [&] { return bare.OwnCache(false); },
      [&] { return library.Post(); },     [&] { return bare.ThreadMulti(true); },
      [&] { return bare.Reused(true); },  [&] { return bare.OwnCache(true); }};
  for (int i = 0; i < 20; ++i)
    for (const auto& trip : trips) trip();
  const long acceptedBefore = TheSite().server.Accepted();
  std::vector<double> warm[kCount];
  for (auto _ : state) {
    double libGet = 0;
    for (int v = 0; v < kCount; ++v)
      for (int r = 0; r < kBurst; ++r) {
        const double us = Timed(trips[v]);
        if (us < 0) {
          state.SkipWithError("an answer did not come back whole");
          return;
        }
        if (r > 0) warm[v].push_back(us);  // the first of a burst follows another variant's traffic
        if (v == kLibGet) libGet = us;
      }
    state.SetIterationTime(libGet * 1e-6);
  }
  if (TheSite().server.Accepted() - acceptedBefore > 4) {
    state.SkipWithError("a keep-alive client opened new connections");
    return;
  }
  double m[kCount];
  for (int v = 0; v < kCount; ++v) m[v] = Median(warm[v]);
  state.counters["lib_get_us"] = m[kLibGet];
  state.counters["multi_get_us"] = m[kMultiGet];
  state.counters["reused_get_us"] = m[kReusedGet];
  state.counters["bare_get_us"] = m[kOwnCacheGet];
  state.counters["get_vs_multi"] = m[kLibGet] / m[kMultiGet];
  state.counters["get_vs_reused"] = m[kLibGet] / m[kReusedGet];
  state.counters["get_vs_bare"] = m[kLibGet] / m[kOwnCacheGet];
  state.counters["lib_post_us"] = m[kLibPost];
  state.counters["multi_post_us"] = m[kMultiPost];
  state.counters["reused_post_us"] = m[kReusedPost];
  state.counters["bare_post_us"] = m[kOwnCachePost];
  state.counters["post_vs_multi"] = m[kLibPost] / m[kMultiPost];
  state.counters["post_vs_reused"] = m[kLibPost] / m[kReusedPost];
  state.counters["post_vs_bare"] = m[kLibPost] / m[kOwnCachePost];
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(800);

}  // namespace

BENCHMARK_MAIN();
