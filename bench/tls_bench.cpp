// HTTPS on loopback, side by side against the same in-process TLS server, each figure beside
// bare libcurl doing the same in the same loop (a fresh easy handle per request on a share of
// connections, names and TLS sessions: what the platform's transport does):
//  - BM_TlsKeepAlive: a round trip on a kept connection, the library's SendRequest GET vs the
//    bare fresh handle (target: at most 1.0 times);
//  - BM_TlsResumedNewConnection: a round trip on a new connection that resumes the TLS session
//    (the task service with keep-alive off, as a host that closes every connection) vs the bare
//    fresh handle with FORBID_REUSE (target: at most 1.0 times);
//  - BM_TlsFullHandshake: the same against a server that resumes nothing, for context.
// The counters are medians in microseconds and their ratios; "full_handshakes" counts the
// server's full handshakes during the loop (each connection of the resumed figure should resume).
//
//   tls_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Certificates.h"
#include "KorAsyncHttpRequest.h"
#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorHttpSettings.h"
#include "KorPlatformTesting.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAnswerBody = R"({"status":"done","value":42,"unit":"kgCO2e"})";

// A TLS server on 127.0.0.1, one thread per connection, answering every GET with kAnswerBody on
// a kept connection until the client closes it.
class TlsServer {
 public:
  TlsServer(const std::string& cert, const std::string& key, bool resumable) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    static const unsigned char kId[] = "kordq-bench";
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_set_session_id_context(ctx_, kId, sizeof kId - 1) != 1)
      throw std::runtime_error("the TLS server refused its certificate");
    if (!resumable) {
      SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
      SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
      SSL_CTX_set_num_tickets(ctx_, 0);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("the TLS server cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    const std::string body = kAnswerBody;
    answer_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body;
    std::thread([this] { Accept(); }).detach();  // lives as long as the process
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  long FullHandshakes() const { return SSL_CTX_sess_accept_good(ctx_) - SSL_CTX_sess_hits(ctx_); }
  long Connections() const { return accepted_.load(); }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([this, fd] { Serve(fd); }).detach();  // ends when the client closes
    }
  }
  void Serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      std::string in;
      char buffer[16384];
      for (bool open = true; open;) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; open && (end = in.find("\r\n\r\n")) != std::string::npos;) {
          in.erase(0, end + 4);  // GETs only, without a body
          open = SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size())) > 0;
        }
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::string answer_;
  std::atomic<long> accepted_{0};
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Bare libcurl as the platform uses it: a fresh easy handle per request on one share.
class BareCurl {
 public:
  explicit BareCurl(std::string caFile) : caFile_(std::move(caFile)) {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  bool Get(const std::string& url, bool keepAlive) {
    CURL* h = curl_easy_init();
    body_.clear();
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_);
    if (!keepAlive) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && status == 200 && body_ == kAnswerBody;
  }

 private:
  std::string caFile_;
  CURLSH* share_ = nullptr;
  std::string body_;
};

class Answered : public KorAsyncTaskCompletionCallBackBase_NG {
 public:
  void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) override {
    ok = context._CtxExtension && context._CtxExtension->GetHTTPStatusCode() == 200;
  }
  void OnTaskProgressed(const KorAsyncTaskContextBase_NG&, long long, long long) override {}
  bool ok = false;
};

// Everything the figures share, made once for the process.
class Bench {
 public:
  Bench() : dir_("kordq-bench-tls") {
    std::signal(SIGPIPE, SIG_IGN);
    const kpisim::Credential ca = kpisim::Credential::Authority("kordq bench CA");
    kpisim::CertificateRequest request;
    request.commonName = "127.0.0.1";
    request.ipAddresses = {"127.0.0.1"};
    const kpisim::Credential server = kpisim::Credential::Issued(ca, request);
    caFile_ = dir_.Write("ca.pem", ca.CertificatePem(), 0644).string();
    const std::string cert = dir_.Write("server.pem", server.CertificatePem(), 0644).string();
    const std::string key = dir_.Write("server-key.pem", server.KeyPem(), 0600).string();
    resumable_ = std::make_unique<TlsServer>(cert, key, true);
    fullOnly_ = std::make_unique<TlsServer>(cert, key, false);
    bare_ = std::make_unique<BareCurl>(caFile_);
    if (KorPlatformTesting::SetSession("{}") < 0) throw std::runtime_error("session rejected");
    KorHttpSettings settings = KorGetHttpSettings();
    settings.caFile = caFile_;
    KorSetHttpSettings(settings);
    callback_ = new KorDQSustainabilityAsyncTaskCB();
  }

  TlsServer& Resumable() { return *resumable_; }
  TlsServer& FullOnly() { return *fullOnly_; }
  BareCurl& Bare() { return *bare_; }

  // The library's own exchange: SendRequest GET on a kept connection.
  bool LibraryGet(const std::string& url) {
    KorDQSustainabilityRequestHeaders* none = nullptr;
    return KorDQSustainabilityToolbox::SendRequest(KorUnicodeString(url.c_str()), KorDQSustainabilityToolbox::GET, none,
                                                   KorUnicodeString(), callback_) == 1 &&
           callback_->GetAnswer() == kAnswerBody;
  }

  // The task service the library sends through, with the connection closed after the exchange.
  bool TransportGetNewConnection(const std::string& url) {
    Answered* answered = new Answered;
    KorAsyncTasksFactory_NG factory;
    KorAsyncTasksServices_NG service;
    KorUuid taskId;
    KorAsyncHttpRequest::Params params;
    params.Method = 1;
    params.URL = KorSysTSUnicodeString(url.c_str());
    auto* request = new KorAsyncHttpRequest(params);
    request->_KeepAlive = 0;
    KorHRESULT rc = factory._CreatePhysicalTask(taskId, request, answered, KorUuid(nullptr), nullptr);
    request->Release();
    if (rc >= 0) rc = service.StartAsyncTaskAndWait(taskId);
    const bool ok = rc >= 0 && answered->ok;
    answered->Release();
    return ok;
  }

 private:
  kpisim::PrivateDirectory dir_;
  std::string caFile_;
  std::unique_ptr<TlsServer> resumable_, fullOnly_;
  std::unique_ptr<BareCurl> bare_;
  KorDQSustainabilityAsyncTaskCB* callback_ = nullptr;  // lives as long as the process
};

Bench& TheBench() {
  static Bench* bench = new Bench;
  return *bench;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double Timed(const std::function<bool()>& roundTrip) {
  const Clock::time_point t0 = Clock::now();
  const bool ok = roundTrip();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return ok ? us : -1.0;
}

// The two sides in turns, `warmUp` rounds first; the iteration time is the library's.
void SideBySide(benchmark::State& state, TlsServer& server, const std::function<bool()>& library,
                const std::function<bool()>& bare) {
  for (int i = 0; i < 20; ++i) {
    if (!library() || !bare()) {
      state.SkipWithError("an answer did not come back whole");
      return;
    }
  }
  const long fullBefore = server.FullHandshakes(), connectionsBefore = server.Connections();
  std::vector<double> lib, raw;
  for (auto _ : state) {
    const double l = Timed(library);
    const double b = Timed(bare);
    if (l < 0 || b < 0) {
      state.SkipWithError("an answer did not come back whole");
      return;
    }
    lib.push_back(l);
    raw.push_back(b);
    state.SetIterationTime(l * 1e-6);
  }
  const double ml = Median(lib), mb = Median(raw);
  state.counters["lib_us"] = ml;
  state.counters["bare_us"] = mb;
  state.counters["lib_vs_bare"] = ml / mb;
  state.counters["connections"] = static_cast<double>(server.Connections() - connectionsBefore);
  state.counters["full_handshakes"] = static_cast<double>(server.FullHandshakes() - fullBefore);
}

void BM_TlsKeepAlive(benchmark::State& state) {
  Bench& b = TheBench();
  const std::string url = b.Resumable().Url("/keep");
  SideBySide(
      state, b.Resumable(), [&] { return b.LibraryGet(url); }, [&] { return b.Bare().Get(url, true); });
}

void BM_TlsResumedNewConnection(benchmark::State& state) {
  Bench& b = TheBench();
  const std::string url = b.Resumable().Url("/new");
  SideBySide(
      state, b.Resumable(), [&] { return b.TransportGetNewConnection(url); }, [&] { return b.Bare().Get(url, false); });
}

void BM_TlsFullHandshake(benchmark::State& state) {
  Bench& b = TheBench();
  const std::string url = b.FullOnly().Url("/full");
  SideBySide(
      state, b.FullOnly(), [&] { return b.TransportGetNewConnection(url); }, [&] { return b.Bare().Get(url, false); });
}

// The counts of new connections are bounded: each leaves a socket in TIME_WAIT.
BENCHMARK(BM_TlsKeepAlive)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_TlsResumedNewConnection)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_TlsFullHandshake)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
