// The libcurl transport and the HTTP settings. The only file of the project that includes curl.
//
// Easy handles are pooled for the whole process (the library makes a new task service for
// every request, so anything kept per service would be lost): a handle keeps its live
// connections across curl_easy_reset, so taking the most recently used handle reuses its
// connection. A handle whose exchange failed at the transport level is discarded, together
// with whatever connection state it had.
#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "KorHttpSettings.h"
#include "KorHttpTransport.h"
#include "KorSession.h"

// ---------------------------------------------------------------------------------------------
// Settings

namespace {

long MillisecondsFromEnv(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > LONG_MAX) return fallback;
  return static_cast<long>(value);
}

KorHttpSettings SettingsFromEnvironment() {
  KorHttpSettings s;
  s.connectTimeoutMs = MillisecondsFromEnv("KOR_HTTP_CONNECT_TIMEOUT_MS", s.connectTimeoutMs);
  s.totalTimeoutMs = MillisecondsFromEnv("KOR_HTTP_TIMEOUT_MS", s.totalTimeoutMs);
  s.stallTimeoutMs = MillisecondsFromEnv("KOR_HTTP_STALL_TIMEOUT_MS", s.stallTimeoutMs);
  if (const char* ca = std::getenv("KOR_HTTP_CA_FILE")) s.caFile = ca;
  return s;
}

struct SettingsStore {
  std::mutex mutex;
  KorHttpSettings value = SettingsFromEnvironment();
};

// Never destroyed: an exchange still running while the process exits may read it.
SettingsStore& Settings() {
  static SettingsStore* store = new SettingsStore;
  return *store;
}

}  // namespace

KorHttpSettings KorGetHttpSettings() {
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.value;
}

void KorSetHttpSettings(const KorHttpSettings& settings) {
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value = settings;
}

void KorResetHttpSettings() {
  KorHttpSettings fresh = SettingsFromEnvironment();
  SettingsStore& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value = std::move(fresh);
}

// ---------------------------------------------------------------------------------------------
// Transport

namespace korhttp {
namespace {

// Above this a Content-Length is not trusted for reserving memory up front.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
// Idle handles kept for reuse; more than the busiest moment needs is only memory.
constexpr std::size_t kMaxIdleHandles = 64;

void GlobalInitOnce() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;  // a failure shows again as a failing curl_easy_init
}

KorHRESULT CodeOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return KOR_E_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return KOR_E_TLS;
    case CURLE_OUT_OF_MEMORY:
      return KOR_E_OUTOFMEMORY;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return KOR_E_INVALIDARG;
    case CURLE_FILE_COULDNT_READ_FILE:
      return KOR_E_NOTFOUND;
    case CURLE_REMOTE_ACCESS_DENIED:
      return KOR_E_ACCESSDENIED;
    default:
      return KOR_E_TRANSPORT;
  }
}

bool IsFileUrl(const std::string& url) {
  static constexpr char kScheme[] = "file:";
  if (url.size() < sizeof kScheme - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kScheme; ++i)
    if ((url[i] | 0x20) != kScheme[i]) return false;  // ASCII case folding; ':' is unchanged
  return true;
}

// What the callbacks collect during one exchange.
struct Receiver {
  CURL* easy = nullptr;
  std::string body;
  std::string statusLine;
  std::string headers;
  bool sized = false;
  bool outOfMemory = false;
  // Stall watch: the exchange is abandoned once no byte has moved either way for `stallLimit`.
  // libcurl's own low-speed check compares an average speed instead, so a peer that trickles
  // slower than its limit is cut off although it never falls silent.
  std::chrono::steady_clock::duration stallLimit{};  // zero: no watch
  std::chrono::steady_clock::time_point lastMove{};
  curl_off_t lastUp = 0;
  bool stalled = false;
};

void Moved(Receiver& r) { r.lastMove = std::chrono::steady_clock::now(); }

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  Moved(*r);
  try {
    if (!r->sized) {
      // Reserve once from the announced length, so a large body is not copied as it grows.
      r->sized = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          length <= kMaxReserve)
        r->body.reserve(static_cast<std::size_t>(length));
    }
    r->body.append(data, n);
  } catch (const std::bad_alloc&) {
    r->outOfMemory = true;
    return 0;  // anything short of n aborts the transfer
  }
  return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  Moved(*r);
  const std::string_view line(data, n);
  try {
    if (line.starts_with("HTTP/")) {
      // A new answer begins (the final one after any 1xx): only its lines count.
      std::string_view status = line;
      while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.remove_suffix(1);
      r->statusLine.assign(status);
      r->headers.clear();
    } else if (line != "\r\n" && line != "\n") {
      r->headers.append(line);
    }
  } catch (const std::bad_alloc&) {
    r->outOfMemory = true;
    return 0;
  }
  return n;
}

// Called often while bytes move and about once a second while none do.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* r = static_cast<Receiver*>(user);
  if (uploaded != r->lastUp) {
    r->lastUp = uploaded;
    Moved(*r);
    return 0;
  }
  if (std::chrono::steady_clock::now() - r->lastMove < r->stallLimit) return 0;
  r->stalled = true;
  return 1;  // aborts the transfer
}

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }
  bool Append(const char* line) {
    curl_slist* next = curl_slist_append(list_, line);
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

class CurlHttpTransport final : public KorHttpTransport {
 public:
  Outcome Send(const Exchange& exchange) override;

 private:
  CURL* Acquire();
  void Recycle(CURL* easy, bool reusable);
  static bool Configure(CURL* easy, const Exchange& exchange, const KorHttpSettings& settings, curl_slist* headers,
                        Receiver& receiver, char* errorBuffer);

  std::mutex mutex_;
  std::vector<CURL*> idle_;  // most recently used last
};

CURL* CurlHttpTransport::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      CURL* easy = idle_.back();
      idle_.pop_back();
      return easy;
    }
  }
  GlobalInitOnce();
  return curl_easy_init();
}

void CurlHttpTransport::Recycle(CURL* easy, bool reusable) {
  if (reusable) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      try {
        idle_.push_back(easy);
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  curl_easy_cleanup(easy);
}

bool CurlHttpTransport::Configure(CURL* easy, const Exchange& ex, const KorHttpSettings& s, curl_slist* headers,
                                  Receiver& receiver, char* errorBuffer) {
  // Every option is set afresh on a reset handle: nothing of the previous exchange (its
  // method above all) carries over, while its connections and DNS cache stay.
  curl_easy_reset(easy);
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };

  set(CURLOPT_URL, ex.url.c_str());
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution time-outs
  set(CURLOPT_PROTOCOLS_STR, "http,https,file");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx is the answer
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.caFile.empty()) set(CURLOPT_CAINFO, s.caFile.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, s.totalTimeoutMs);
  if (s.stallTimeoutMs > 0) {
    receiver.stallLimit = std::chrono::seconds((s.stallTimeoutMs + 999) / 1000);
    Moved(receiver);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &receiver);
  }
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  if (!ex.keepAlive) set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &receiver);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &receiver);
  set(CURLOPT_HTTPHEADER, headers);

  if (!IsFileUrl(ex.url)) {
    if (ex.get) {
      set(CURLOPT_HTTPGET, 1L);
      if (ex.hasBody) {
        // The data goes as the body of a GET: post fields with the method renamed.
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
        set(CURLOPT_POSTFIELDS, ex.body.data());
        set(CURLOPT_CUSTOMREQUEST, "GET");
      }
    } else {
      // The size is always given: the body may hold zero bytes and may be large.
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.hasBody ? ex.body.size() : 0));
      set(CURLOPT_POSTFIELDS, ex.hasBody ? ex.body.data() : "");
    }
  }
  return ok;
}

Outcome CurlHttpTransport::Send(const Exchange& ex) {
  Outcome out;
  HeaderList headers;
  bool listOk = true;
  for (const std::string& line : ex.headerLines)
    if (!line.empty()) listOk = listOk && headers.Append(line.c_str());
  // An empty Expect: keeps curl from waiting for a 100-continue before a large body.
  listOk = listOk && headers.Append("Expect:");
  if (!listOk) {
    out.code = KOR_E_OUTOFMEMORY;
    out.error = "out of memory for the header lines";
    return out;
  }

  CURL* easy = Acquire();
  if (!easy) {
    out.code = KOR_E_OUTOFMEMORY;
    out.error = "no transfer handle";
    return out;
  }
  Receiver receiver;
  receiver.easy = easy;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  KorHttpSettings settings = KorGetHttpSettings();
  // A bundle the host set explicitly wins; otherwise the one the running client's session names.
  if (settings.caFile.empty()) settings.caFile = KorSessionHttpCAFile();
  if (!Configure(easy, ex, settings, headers.get(), receiver, errorBuffer)) {
    curl_easy_cleanup(easy);
    out.code = KOR_E_FAIL;
    out.error = "the transfer handle refused an option";
    return out;
  }

  const CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) {
    out.code = receiver.outOfMemory ? KOR_E_OUTOFMEMORY : receiver.stalled ? KOR_E_TIMEOUT : CodeOf(rc);
    out.error = receiver.stalled ? "no byte moved within the stall time-out"
                : errorBuffer[0]   ? errorBuffer
                                   : curl_easy_strerror(rc);
    Recycle(easy, false);
    return out;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The idle handle keeps pointers into this frame; harmless, as every use resets it first.
  Recycle(easy, true);

  out.ok = true;
  out.code = KOR_S_OK;
  out.status = static_cast<int>(status);
  if (!receiver.body.empty()) out.body = std::make_shared<const std::string>(std::move(receiver.body));
  out.statusLine = std::move(receiver.statusLine);
  out.headers = std::move(receiver.headers);
  return out;
}

}  // namespace

KorHttpTransport& CurlTransport() {
  // Never destroyed: worker threads may still use it while the process exits.
  static CurlHttpTransport* transport = new CurlHttpTransport;
  return *transport;
}

}  // namespace korhttp
