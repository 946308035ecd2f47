// The libcurl transport. The only file of the project that includes curl.
//
// Every exchange gets a fresh easy handle, driven by the thread's own multi handle, which keeps
// the thread's connections: a fresh handle still reuses the connection the thread's last
// exchange left open, and no thread waits on another's connection cache. Resolved names and TLS
// sessions live in one share for the whole process, each locked for one look-up or store. A
// reused easy handle would be cheaper, but some libcurl releases (7.88 among them) keep a
// pointer to the previous transfer's last header line in the handle, and a folded header line
// in the next answer then reads freed memory. Nothing here relies on the installed libcurl
// having that fixed.
//
// The resend rule. libcurl sends a request again, on a new connection, when a reused connection
// closes after the request went out and before any byte of an answer came; it cannot be told
// not to. A GET may be sent again once. A POST is never sent twice: the exchange ends before
// the second sending with "the connection closed before any answer; the request may have
// reached the server", and a POST does not reuse a connection idle for kPostIdleLimit (500 ms)
// or longer (the thread's connections are closed first), so that a server closing idle connections after about a second
// does not meet it. CURLOPT_PROTOCOLS is marked deprecated in favour of its text form, which costs a parse a handle.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorCurlTls.h"
#include "KorHttpLibraryVersions.h"
#include "KorHttpSettings.h"
#include "KorHttpTransport.h"
#include "KorSession.h"
#include "KorThreadState.h"
#include "KorUtf8.h"

namespace korhttp {

std::uint64_t EffectiveMaxBodyBytes(const KorHttpSettings& settings) {
  if (settings.maxBodyBytes > 0) return settings.maxBodyBytes;
  const std::uint64_t session = KorSessionHttpMaxBodyBytes();
  return session > 0 ? session : kKorHttpDefaultMaxBodyBytes;
}

namespace {

// Above this a Content-Length is not trusted for reserving memory up front.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
// Idle connections a thread's cache keeps; more than the busiest moment needs is only sockets.
constexpr long kMaxConnections = 64;
// A POST keeps off a connection idle this long: a server that closes idle connections (after
// about a second, commonly) might close it while the POST is on its way.
constexpr std::chrono::milliseconds kPostIdleLimit{500};

// What the transport did on this thread, for the testing API. Trivially destructible, so glibc
// registers nothing for it.
thread_local TransportCounts threadCounts;

void GlobalInitOnce() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;  // a failure shows again as a failing curl_easy_init
}

// The DNS cache and TLS sessions of the process, shared by the easy handles of all threads under
// one lock per kind of data. Connections are not shared: one cache for the process made every
// thread wait on its lock for each exchange.
class Share {
 public:
  Share() {
    GlobalInitOnce();
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* get() const noexcept { return share_; }

 private:
  std::mutex& MutexOf(curl_lock_data data) noexcept {
    const int i = static_cast<int>(data);
    return mutexes_[i >= 0 && i < CURL_LOCK_DATA_LAST ? i : 0];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    ++threadCounts.shareLocks;
    static_cast<Share*>(user)->MutexOf(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->MutexOf(data).unlock(); }

  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
  CURLSH* share_ = nullptr;
};

// Never destroyed: an exchange still running while the process exits may use it.
CURLSH* SharedCache() {
  static auto* share = new Share;
  return share->get();
}

KorHRESULT CodeOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return KOR_E_TIMEOUT;
    // TLS failures are told apart before this, by IsTlsFailure (KorCurlTls.cpp).
    case CURLE_OUT_OF_MEMORY:
      return KOR_E_OUTOFMEMORY;
    case CURLE_FILESIZE_EXCEEDED:
      return KOR_E_ANSWERTOOLARGE;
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

template <std::size_t N>
bool HasScheme(const std::string& url, const char (&scheme)[N]) {
  if (url.size() < N - 1) return false;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if ((url[i] | 0x20) != scheme[i]) return false;  // ASCII case folding; ':' is unchanged
  return true;
}

bool IsFileUrl(const std::string& url) { return HasScheme(url, "file:"); }

// The proxy libcurl would take from the environment for `url`, or null for none:
// <scheme>_proxy, else all_proxy.
const std::string* ProxyFor(const std::string& url, const ProxyEnvironment& env) {
  const std::optional<std::string>& specific = HasScheme(url, "https:") ? env.https : env.http;
  if (specific) return &*specific;
  return env.all ? &*env.all : nullptr;
}

// What the callbacks collect during one exchange.
struct Receiver {
  CURL* easy = nullptr;
  std::shared_ptr<KorHttpAnswerBytes> answer;         // the body, status line and headers, as they come
  std::uint64_t limit = kKorHttpDefaultMaxBodyBytes;  // for the body, and for the header block
  bool sized = false;
  // The body read as text, as it arrives: each piece is checked while it is still in the cache,
  // not in passes over the whole body once it is there.
  korutf8::Scanner text;
  bool outOfMemory = false;
  bool tooLarge = false;
  // The blank line that ends the head of the current answer came. libcurl 7.88 takes a
  // connection that closes inside the head as a whole answer without a body.
  bool headEnded = false;
  // Stall watch: the exchange is abandoned once no byte has moved either way for `stallLimit`.
  // libcurl's own low-speed check compares an average speed instead, so a peer that trickles
  // slower than its limit is cut off although it never falls silent. The wait between the
  // request sent and the status line is not a stall: a service may compute for long, bounded
  // by `firstByteLimit` and the total.
  std::chrono::steady_clock::duration stallLimit{};  // zero: no watch
  std::chrono::steady_clock::time_point lastMove{};
  curl_off_t lastUp = 0;
  bool stalled = false;
  std::chrono::steady_clock::duration firstByteLimit{};  // zero: only the total
  std::chrono::steady_clock::time_point waitingSince{};
  bool waiting = false;     // the request went out; `waitingSince` holds when
  bool statusSeen = false;  // the final status line came (1xx lines do not end the wait)
  bool noFirstByte = false;
  bool received = false;  // any byte of an answer came
  // The wire transcript, while the host wants one (KorHttpSetWireTranscript).
  std::string transcript;
  bool transcriptFull = false;
  // The sendings of the request: libcurl asks before each, the first and any it makes again on
  // a new connection after a reused one closed without an answer.
  int sendings = 0;
  int maxSendings = 1;
  bool resent = false;         // libcurl went for another connection after a sending
  bool resendRefused = false;  // the exchange ended rather than send the request once more
};

// Before each sending; also before one on another connection of the thread's cache.
int OnPrerequest(void* user, char*, char*, int, int) {
  auto* r = static_cast<Receiver*>(user);
  if (r->sendings > 0) r->resent = true;
  if (++r->sendings <= r->maxSendings) return CURL_PREREQFUNC_OK;
  r->resendRefused = true;
  return CURL_PREREQFUNC_ABORT;
}

// For each socket libcurl opens. One opened after a sending is for sending again: a POST ends
// here, before it could meet anything on a new connection (a refused port, when the server has
// gone, would name that instead of the connection that died).
int OnSocket(void* user, curl_socket_t, curlsocktype) {
  auto* r = static_cast<Receiver*>(user);
  if (r->sendings == 0) return CURL_SOCKOPT_OK;
  r->resent = true;
  if (r->sendings < r->maxSendings) return CURL_SOCKOPT_OK;
  r->resendRefused = true;
  return CURL_SOCKOPT_ERROR;
}

// A transcript is for a person reading a trace: a head of megabytes is cut, not kept.
constexpr std::size_t kMaxTranscript = std::size_t{64} << 10;

// libcurl's verbose account, one line each with the prefix a verbose client shows.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const char* const prefix = type == CURLINFO_TEXT         ? "* "
                             : type == CURLINFO_HEADER_OUT ? "> "
                             : type == CURLINFO_HEADER_IN  ? "< "
                                                           : nullptr;
  if (!prefix || r->transcriptFull) return 0;
  try {
    std::string_view text(data, size);
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (r->transcript.size() + line.size() + 3 > kMaxTranscript) {
        r->transcriptFull = true;
        r->transcript += "* (the rest of the transcript is left out)\n";
        return 0;
      }
      r->transcript.append(prefix).append(line) += '\n';
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  } catch (const std::bad_alloc&) {
    r->transcriptFull = true;  // the exchange goes on; its account is only shorter
  }
  return 0;
}

// The times, sizes and address of the exchange as libcurl measured them, and the transcript.
void FillWire(CURL* easy, Receiver& r, KorHttpExchangeWire& wire) noexcept {
  const auto micros = [easy](CURLINFO info) {
    curl_off_t value = 0;
    return std::chrono::microseconds(curl_easy_getinfo(easy, info, &value) == CURLE_OK && value > 0 ? value : 0);
  };
  wire.nameLookup = micros(CURLINFO_NAMELOOKUP_TIME_T);
  wire.connect = micros(CURLINFO_CONNECT_TIME_T);
  wire.tls = micros(CURLINFO_APPCONNECT_TIME_T);
  wire.firstByte = micros(CURLINFO_STARTTRANSFER_TIME_T);
  wire.total = micros(CURLINFO_TOTAL_TIME_T);
  const auto size = [easy](CURLINFO info) {
    curl_off_t value = 0;
    return curl_easy_getinfo(easy, info, &value) == CURLE_OK && value > 0 ? static_cast<std::uint64_t>(value) : 0u;
  };
  wire.requestBodyBytes = size(CURLINFO_SIZE_UPLOAD_T);
  wire.answerBodyBytes = size(CURLINFO_SIZE_DOWNLOAD_T);
  long head = 0;
  if (curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &head) == CURLE_OK && head > 0)
    wire.requestHeadBytes = static_cast<std::uint64_t>(head);
  head = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head) == CURLE_OK && head > 0)
    wire.answerHeadBytes = static_cast<std::uint64_t>(head);
  try {
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0) {
      const std::string_view address(ip);
      wire.remote =
          (address.find(':') != std::string_view::npos ? "[" + std::string(address) + "]" : std::string(address)) +
          ":" + std::to_string(port);
    }
  } catch (const std::bad_alloc&) {
    wire.remote.clear();
  }
  wire.transcript = std::move(r.transcript);
}

void Moved(Receiver& r) { r.lastMove = std::chrono::steady_clock::now(); }

// A large body's fresh memory comes from the system untouched, and filling it page by page
// costs a fault per 4 KiB page (25,600 for 100 MB, half the time of such an answer on
// loopback), and as many again to give it back. Asking for huge pages over its whole 2 MiB
// blocks makes that some fifty faults. Only a hint: memory still comes as the body fills it,
// and a system without huge pages ignores it.
void PreferLargePages(char* data, std::size_t size) noexcept {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (size < 2 * kHuge) return;
  char* const begin = data + (kHuge - reinterpret_cast<std::uintptr_t>(data) % kHuge) % kHuge;
  char* const end = data + size - reinterpret_cast<std::uintptr_t>(data + size) % kHuge;
  if (end > begin) ::madvise(begin, static_cast<std::size_t>(end - begin), MADV_HUGEPAGE);
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  Moved(*r);
  r->received = true;
  try {
    std::string& body = r->answer->bytes;
    // Counted before anything is kept: an endless or chunked stream stops right at the bound.
    if (n > r->limit - body.size()) {
      r->tooLarge = true;
      return 0;  // anything short of n aborts the transfer
    }
    if (!r->sized) {
      // Reserve once from the announced length (never past the bound), so a large body is not
      // copied as it grows.
      r->sized = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          length <= kMaxReserve && static_cast<std::uint64_t>(length) <= r->limit) {
        body.reserve(static_cast<std::size_t>(length));
        PreferLargePages(body.data(), static_cast<std::size_t>(length));
      }
    }
    body.append(data, n);
    r->text.Feed(reinterpret_cast<const unsigned char*>(data), n);
  } catch (const std::bad_alloc&) {
    r->outOfMemory = true;
    return 0;
  }
  return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  Moved(*r);
  r->received = true;
  const std::string_view line(data, n);
  try {
    if (line.starts_with("HTTP/")) {
      const std::size_t sp = line.find(' ');
      if (sp == std::string_view::npos || sp + 1 >= line.size() || line[sp + 1] != '1') r->statusSeen = true;
      // A new answer begins (the final one after any 1xx): only its lines count.
      std::string_view status = line;
      while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.remove_suffix(1);
      r->answer->statusLine.assign(status);
      r->answer->headers.clear();
      r->headEnded = false;
    } else if (line == "\r\n" || line == "\n") {
      r->headEnded = true;
    } else {
      std::string& headers = r->answer->headers;
      if (n > r->limit - headers.size()) {
        r->tooLarge = true;
        return 0;
      }
      if (headers.capacity() < 256) headers.reserve(256);  // one allocation for a usual head
      headers.append(line);
    }
  } catch (const std::bad_alloc&) {
    r->outOfMemory = true;
    return 0;
  }
  return n;
}

// The request is out: libcurl has begun the transfer and sent every byte of the body.
bool RequestSent(const Receiver& r, curl_off_t toUpload, curl_off_t uploaded) {
  if (uploaded < toUpload) return false;
  curl_off_t begun = 0;  // zero until the request starts to go out
  return curl_easy_getinfo(r.easy, CURLINFO_PRETRANSFER_TIME_T, &begun) == CURLE_OK && begun > 0;
}

// Called often while bytes move and about once a second while none do: both watches have
// about a second of resolution.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t toUpload, curl_off_t uploaded) {
  auto* r = static_cast<Receiver*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (uploaded != r->lastUp) {
    r->lastUp = uploaded;
    Moved(*r);
    return 0;
  }
  if (!r->statusSeen && RequestSent(*r, toUpload, uploaded)) {
    if (!r->waiting) {
      r->waiting = true;
      r->waitingSince = now;
    }
    if (r->firstByteLimit > std::chrono::steady_clock::duration::zero() && now - r->waitingSince >= r->firstByteLimit) {
      r->noFirstByte = true;
      return 1;  // aborts the transfer
    }
    r->lastMove = now;  // the stall watch starts again with the answer
    return 0;
  }
  if (r->stallLimit == std::chrono::steady_clock::duration::zero() || now - r->lastMove < r->stallLimit) return 0;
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
  void Swap(HeaderList& other) noexcept { std::swap(list_, other.list_); }

 private:
  curl_slist* list_ = nullptr;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// How a refused line is named in a cause: its name, the value masked (it may be a credential).
std::string MaskedLine(std::string_view line) {
  std::string name(line.substr(0, std::min(line.find_first_of(":\r\n", 0), std::size_t{64})));
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return "\"" + name + (line.find(':') != std::string_view::npos ? ": ***\"" : "...\"");
}

// The header lines as curl must be told them so that each goes on the wire as given. A line
// whose value is empty ("Name:", "Name: ") would make curl drop its own header of that name
// and send nothing; "Name;" is curl's way of writing an empty header. Fails, naming the line,
// when one holds CR, LF or a zero byte: it would end the header block early or smuggle in a
// line of the peer's choosing; and when a non-empty line has no colon with a name before it
// ("NoColon", ":value", "Name;"): curl would drop it, or read it as its own empty-header form,
// and the exchange would go out without it.
bool BuildHeaderList(const std::vector<std::string>& lines, bool withBody, HeaderList& list, Outcome& out) {
  bool callerExpect = false;
  std::string empty;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      out.code = KOR_E_INVALIDHEADER;
      out.error = "header line " + std::to_string(i + 1) + " refused: it holds a CR, LF or zero byte (" +
                  MaskedLine(line) + ")";
      return false;
    }
    const std::size_t colon = line.find(':');
    if (!line.empty() && (colon == std::string::npos || colon == 0)) {
      out.code = KOR_E_INVALIDHEADER;
      out.error =
          "header line " + std::to_string(i + 1) + " refused: it is no \"Name: value\" line (" + MaskedLine(line) + ")";
      return false;
    }
  }
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    const char* text = line.c_str();
    if (colon != std::string::npos && colon > 0) {
      std::size_t v = colon + 1;
      while (v < line.size() && IsBlank(line[v])) ++v;
      if (v == line.size()) {
        empty.assign(line, 0, colon);
        empty += ';';
        text = empty.c_str();
      }
      if (colon == 6 && (line.compare(0, 6, "Expect") == 0 || line.compare(0, 6, "expect") == 0)) callerExpect = true;
    }
    if (!list.Append(text)) {
      out.code = KOR_E_OUTOFMEMORY;
      out.error = "out of memory for the header lines";
      return false;
    }
  }
  // An empty Expect: keeps curl from waiting for a 100-continue before a large body.
  if (withBody && !callerExpect && !list.Append("Expect:")) {
    out.code = KOR_E_OUTOFMEMORY;
    out.error = "out of memory for the header lines";
    return false;
  }
  return true;
}

// A URL with a control byte or a blank is refused before curl sees it: curl would cut it or
// pass the byte on into the request line.
bool CheckUrl(const std::string& url, Outcome& out) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7F) {
      out.code = KOR_E_INVALIDARG;
      out.error = "URL refused: it holds a control byte or a blank at position " + std::to_string(i + 1);
      return false;
    }
  }
  return true;
}

// The header list of the thread's last exchange, kept while the next one sends the same lines
// (the library sends the same one or two lines again and again): building it costs two
// allocations a line. An exchange uses its list only while its transfer runs, and an
// exchange started from a completion callback starts after that, so one list a thread serves.
struct HeaderCache {
  std::vector<std::string> lines;
  bool withBody = false;
  bool valid = false;
  HeaderList list;
};

// The list for `ex`, from the cache when it holds the same lines; null with `out` set when a
// line is refused or memory runs out.
curl_slist* HeaderListFor(HeaderCache& cache, const Exchange& ex, Outcome& out, bool& ok) {
  const bool withBody = ex.hasBody || !ex.get;
  ok = true;
  if (cache.valid && cache.withBody == withBody && cache.lines == ex.headerLines) return cache.list.get();
  HeaderList fresh;
  if (!BuildHeaderList(ex.headerLines, withBody, fresh, out)) {
    ok = false;
    return nullptr;
  }
  cache.valid = false;
  try {
    cache.lines = ex.headerLines;
  } catch (const std::bad_alloc&) {
    ok = false;
    out.code = KOR_E_OUTOFMEMORY;
    out.error = "out of memory for the header lines";
    return nullptr;
  }
  cache.withBody = withBody;
  cache.list.Swap(fresh);
  cache.valid = true;
  return cache.list.get();
}

// A URL parsed for libcurl. Parsing the text is about a twentieth of a loopback exchange for
// libcurl, and the library sends to the same few URLs again and again, so each thread keeps
// its last URL parsed and hands it over as CURLOPT_CURLU: libcurl copies the parsed URL at the
// start of each transfer and never changes it.
class ParsedUrl {
 public:
  ParsedUrl() = default;
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;
  ~ParsedUrl() { curl_url_cleanup(handle_); }
  // Parsed as libcurl parses a CURLOPT_URL text; false when it refuses the text.
  bool Parse(const std::string& url) {
    text_ = url;
    handle_ = curl_url();
    return handle_ && curl_url_set(handle_, CURLUPART_URL, url.c_str(),
                                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  const std::string& Text() const noexcept { return text_; }
  CURLU* Handle() const noexcept { return handle_; }

 private:
  std::string text_;
  CURLU* handle_ = nullptr;
};

// The parsed `url`, or null when libcurl refuses it or memory runs out: the text then goes to
// libcurl as it is, which reports the fault. The caller holds it until its transfer has ended,
// even if an exchange it starts meanwhile replaces the thread's.
std::shared_ptr<const ParsedUrl> ParsedUrlFor(std::shared_ptr<const ParsedUrl>& last, const std::string& url) {
  if (last && last->Text() == url) return last;
  try {
    auto parsed = std::make_shared<ParsedUrl>();
    if (!parsed->Parse(url)) return nullptr;
    last = parsed;
    return parsed;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The multi handle that drives the thread's transfers. curl_easy_perform makes one (with its
// wake-up socket pair) for every easy handle it is given and frees it with the handle, so with
// a fresh easy handle per exchange that would be a multi handle per exchange too. A multi
// handle keeps nothing of a transfer once its easy handle has been removed; the easy handles
// stay fresh, one per exchange.
class ThreadMulti {
 public:
  ThreadMulti() = default;
  ThreadMulti(const ThreadMulti&) = delete;
  ThreadMulti& operator=(const ThreadMulti&) = delete;
  ~ThreadMulti() {
    if (multi_) curl_multi_cleanup(multi_);
  }
  // Null while the thread's multi handle is driving a transfer, or without memory for one.
  CURLM* Take() {
    if (busy_) return nullptr;
    if (!multi_) {
      multi_ = curl_multi_init();
      if (!multi_) return nullptr;
      // What curl_easy_perform copies from the easy handle: the bound of the thread's cache.
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnections);
    }
    busy_ = true;
    return multi_;
  }
  void Give() noexcept { busy_ = false; }
  // Closes every connection of the thread (the next Take makes a new handle); not while a
  // transfer runs on it.
  void Drop() noexcept {
    if (busy_ || !multi_) return;
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }

 private:
  CURLM* multi_ = nullptr;
  bool busy_ = false;
};

// The sockets of the thread's connections and when each was last used, so that a POST can keep
// off those idle too long: the thread's connections are then closed, and the POST opens a new
// one. Kept exact by libcurl's close-socket callback, so a socket named here is
// always one of this thread's connections, never a number the host has since reused. A thread
// has at most kMaxConnections idle connections and one in use, so the table does not fill.
class ConnectionAges {
 public:
  using Clock = std::chrono::steady_clock;
  void Used(curl_socket_t fd, Clock::time_point now) noexcept {
    for (std::size_t i = 0; i < size_; ++i)
      if (entries_[i].fd == fd) {
        entries_[i].lastUsed = now;
        return;
      }
    if (size_ < entries_.size()) entries_[size_++] = Entry{fd, now};
  }
  void Closed(curl_socket_t fd) noexcept {
    for (std::size_t i = 0; i < size_; ++i)
      if (entries_[i].fd == fd) {
        entries_[i] = entries_[--size_];
        return;
      }
  }
  // Whether a connection of the thread has been idle for `limit` or longer.
  bool AnyIdle(Clock::time_point now, Clock::duration limit) const noexcept {
    for (std::size_t i = 0; i < size_; ++i)
      if (now - entries_[i].lastUsed >= limit) return true;
    return false;
  }

 private:
  struct Entry {
    curl_socket_t fd = CURL_SOCKET_BAD;
    Clock::time_point lastUsed{};
  };
  std::array<Entry, 2 * kMaxConnections> entries_{};
  std::size_t size_ = 0;
};

int OnCloseSocket(void* user, curl_socket_t fd) {
  static_cast<ConnectionAges*>(user)->Closed(fd);
  return ::close(fd);
}

// curl_easy_perform's own loop, on the thread's multi handle. A POST first closes the thread's
// connections when one of them is idle past the limit. The connection the transfer leaves open is noted in `ages`.
CURLcode Perform(ThreadMulti& thread, ConnectionAges& ages, CURL* easy, bool post) {
  // The thread's connections are closed rather than shut: libcurl's check of a kept TLS
  // connection peeks at the socket and takes the peer's pending close alert for data, so a
  // connection the server has closed would still look alive to it.
  if (post && ages.AnyIdle(std::chrono::steady_clock::now(), kPostIdleLimit)) thread.Drop();
  CURLM* const multi = thread.Take();
  // Nested in another exchange of the thread: curl_easy_perform's own multi handle has no
  // connection to reuse.
  if (!multi) return curl_easy_perform(easy);
  struct Given {
    ThreadMulti& thread;
    ~Given() { thread.Give(); }
  } given{thread};
  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK)
    return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;

  CURLcode result = CURLE_OK;
  CURLMcode mc = CURLM_OK;
  for (bool done = false; !done && mc == CURLM_OK;) {
    int running = 0;
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running == 0) {
      int left = 0;
      if (const CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        result = msg->data.result;
        done = true;
      }
    }
  }
  // Known only while the handle is in the multi handle; bad when the connection was closed.
  curl_socket_t kept = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept) == CURLE_OK && kept != CURL_SOCKET_BAD)
    ages.Used(kept, std::chrono::steady_clock::now());
  curl_multi_remove_handle(multi, easy);
  if (mc != CURLM_OK) return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  return result;
}

// What each thread keeps from one exchange to the next.
struct TransportThread {
  HeaderCache headers;
  std::shared_ptr<const ParsedUrl> lastUrl;
  ConnectionAges ages;  // before the multi handle: its connections close when it does
  ThreadMulti multi;
};

class CurlHttpTransport final : public KorHttpTransport {
 public:
  Outcome Send(const Exchange& exchange) override;

 private:
  static bool Configure(CURL* easy, const Exchange& exchange, const ParsedUrl* url, const KorHttpSettings& settings,
                        const ProxyEnvironment& proxies, curl_slist* headers, Receiver& receiver, char* errorBuffer,
                        ConnectionAges& ages);
};

bool CurlHttpTransport::Configure(CURL* easy, const Exchange& ex, const ParsedUrl* url, const KorHttpSettings& s,
                                  const ProxyEnvironment& proxies, curl_slist* headers, Receiver& receiver,
                                  char* errorBuffer, ConnectionAges& ages) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };

  // Not set as they are libcurl's defaults: certificate and host verification on, redirects
  // not followed (a 3xx is the answer), HTTP/0.9 answers refused.
  set(CURLOPT_SHARE, SharedCache());
  set(CURLOPT_MAXCONNECTS, kMaxConnections);
  if (url)
    set(CURLOPT_CURLU, url->Handle());
  else
    set(CURLOPT_URL, ex.url.c_str());
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_NOSIGNAL, 1L);  // any thread of the host may send: no SIGALRM for name resolution time-outs
  // The bit mask, not the text form: the text is parsed again for every handle.
  set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS | CURLPROTO_FILE));
  if (!s.caFile.empty()) set(CURLOPT_CAINFO, s.caFile.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.totalTimeout.count()));
  if (s.stallTimeout.count() > 0 || s.firstByteTimeout.count() > 0) {
    receiver.stallLimit = std::max(s.stallTimeout, std::chrono::milliseconds::zero());
    receiver.firstByteLimit = std::max(s.firstByteTimeout, std::chrono::milliseconds::zero());
    Moved(receiver);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &receiver);
  }
  // An announced length past the bound fails before any of the body is read.
  set(CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(
          std::min<std::uint64_t>(receiver.limit, static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  if (!ex.keepAlive) set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &receiver);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &receiver);
  set(CURLOPT_HTTPHEADER, headers);
  if (WireTranscriptWanted()) {
    set(CURLOPT_DEBUGFUNCTION, &OnDebug);
    set(CURLOPT_DEBUGDATA, &receiver);
    set(CURLOPT_VERBOSE, 1L);
  }
  ok = ok && WatchTls(easy, HasScheme(ex.url, "https:"));
  receiver.maxSendings = ex.get ? 2 : 1;
  set(CURLOPT_PREREQFUNCTION, &OnPrerequest);
  set(CURLOPT_PREREQDATA, &receiver);
  set(CURLOPT_SOCKOPTFUNCTION, &OnSocket);
  set(CURLOPT_SOCKOPTDATA, &receiver);
  set(CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  set(CURLOPT_CLOSESOCKETDATA, &ages);

  if (!IsFileUrl(ex.url)) {
    // The proxy variables as libcurl reads them, but read once with the settings instead of
    // five times an exchange: an empty text is no proxy, and no_proxy still names the hosts
    // reached directly.
    const std::string* proxy = ProxyFor(ex.url, proxies);
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    set(CURLOPT_NOPROXY, proxies.none ? proxies.none->c_str() : "");
    if (ex.get) {
      if (ex.hasBody) {
        // The data goes as the body of a GET: post fields with the method renamed.
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
        set(CURLOPT_POSTFIELDS, ex.body.data());
        set(CURLOPT_CUSTOMREQUEST, "GET");
      }
    } else {
      // The size is always given: the body may hold zero bytes and may be large.
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.hasBody ? ex.body.size() : 0));
      set(CURLOPT_POSTFIELDS, ex.hasBody ? ex.body.data() : "");
    }
  }
  return ok;
}

// A transfer libcurl ended well is an answer only when its head ended with its blank line
// (file:// has no head).
bool AnswerWhole(const Exchange& ex, const Receiver& r) { return r.headEnded || IsFileUrl(ex.url); }

// The connection ended inside the head: libcurl 7.88 calls that a success, or a body short of
// the length a header line already announced.
bool HeadCut(const Exchange& ex, CURLcode rc, const Receiver& r) {
  return (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE) && !AnswerWhole(ex, r);
}

// libcurl refuses a header line past its own limit (about 100 KiB) with its out-of-memory
// code and no text. Told apart from a shortage of our own by the callbacks' flag; a shortage
// inside libcurl while the peer's head is coming in reads the same, but is far rarer than a
// peer sending too much. A whole head past its limit (some 300 KiB) is a receive error that
// says so.
bool HeadTooLarge(const Exchange& ex, CURLcode rc, CURL* easy, const Receiver& r, const char* errorBuffer) {
  if (r.outOfMemory || AnswerWhole(ex, r)) return false;
  if (rc == CURLE_RECV_ERROR) return std::string_view(errorBuffer).starts_with("Too large response headers");
  if (rc != CURLE_OUT_OF_MEMORY) return false;
  curl_off_t firstByte = 0;  // zero until the first byte of the answer came
  return curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte) == CURLE_OK && firstByte > 0;
}

// A connection that ended during the exchange, named for when it ended; empty for other causes.
std::string DeadConnectionCause(const Exchange& ex, CURLcode rc, const Receiver& r, const std::string& curlText) {
  if (rc != CURLE_GOT_NOTHING && rc != CURLE_RECV_ERROR && rc != CURLE_SEND_ERROR && rc != CURLE_PARTIAL_FILE)
    return {};
  if (r.received) return "the connection closed while the answer was arriving: " + curlText;
  return std::string("the connection closed before any answer") +
         (ex.get ? "" : "; the request may have reached the server") + ": " + curlText;
}

// The cause of a failed exchange in words, libcurl's own text kept in it.
std::string CauseOf(const Exchange& ex, CURLcode rc, CURL* easy, const Receiver& r, const KorHttpSettings& s,
                    const char* errorBuffer) {
  if (r.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    return "answer over the size bound of " + std::to_string(r.limit) + " bytes";
  if (r.outOfMemory) return "out of memory for the answer";
  if (r.stalled) return "no byte within the stall time-out of " + std::to_string(s.stallTimeout.count()) + " ms";
  if (r.noFirstByte)
    return "no answer within the first-byte time-out of " + std::to_string(s.firstByteTimeout.count()) + " ms";
  if (HeadCut(ex, rc, r)) return "answer cut short inside its header block";
  std::string curlText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
  if (IsTlsFailure(rc, errorBuffer)) return TlsCauseOf(rc, easy, curlText);
  if (HeadTooLarge(ex, rc, easy, r, errorBuffer))
    return "answer header too large: " + (rc == CURLE_OUT_OF_MEMORY ? "a header line past libcurl's limit" : curlText);
  if (std::string dead = DeadConnectionCause(ex, rc, r, curlText); !dead.empty()) return dead;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "name not resolved: " + curlText;
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
      return (osErrno == ECONNREFUSED ? "connection refused: " : "could not connect: ") + curlText;
    }
    case CURLE_OPERATION_TIMEDOUT: {
      // A reused connection reports no connect time: an answer begun or a request started
      // says the connection was there.
      curl_off_t connected = 0, begun = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &begun);
      const bool connecting = connected == 0 && begun == 0 && !r.received;
      // While connecting, the shorter of the two limits ends it.
      const bool connectLimit =
          s.connectTimeout.count() > 0 && (s.totalTimeout.count() == 0 || s.connectTimeout < s.totalTimeout);
      return (connecting && connectLimit ? "connect time-out of " + std::to_string(s.connectTimeout.count()) + " ms: "
                                         : "total time-out of " + std::to_string(s.totalTimeout.count()) + " ms: ") +
             curlText;
    }
    default:
      return curlText;
  }
}

// The cause of a failed exchange, with what became of a request libcurl sent again: the second
// sending's failure alone (a refused port, when the server has gone) would hide that the first
// connection died.
std::string ExchangeCause(const Exchange& ex, CURLcode rc, CURL* easy, const Receiver& r, const KorHttpSettings& s,
                          const char* errorBuffer) {
  if (r.resendRefused) return "the connection closed before any answer; the request may have reached the server";
  std::string cause = CauseOf(ex, rc, easy, r, s, errorBuffer);
  if (r.resent) cause.insert(0, "the connection closed before any answer; sent again: ");
  return cause;
}

Outcome CurlHttpTransport::Send(const Exchange& ex) {
  Outcome out;
  if (!CheckUrl(ex.url, out)) return out;
  auto* const thread = ThreadOwned<TransportThread>(ThreadSlot::Transport);
  if (!thread) {
    out.code = KOR_E_OUTOFMEMORY;
    out.error = "out of memory for the thread's transport state";
    return out;
  }
  bool listOk = true;
  curl_slist* const headers = HeaderListFor(thread->headers, ex, out, listOk);
  if (!listOk) return out;

  GlobalInitOnce();
  if (!TlsLibraryReady(HasScheme(ex.url, "https:"), out)) return out;
  CURL* const easy = curl_easy_init();
  if (!easy) {
    out.code = KOR_E_OUTOFMEMORY;
    out.error = "no transfer handle";
    return out;
  }
  struct Cleanup {
    CURL* easy;
    ~Cleanup() { curl_easy_cleanup(easy); }  // the connection stays in the thread's cache
  } cleanup{easy};

  Receiver receiver;
  receiver.easy = easy;
  try {
    receiver.answer = std::make_shared<KorHttpAnswerBytes>();
  } catch (const std::bad_alloc&) {
    out.code = KOR_E_OUTOFMEMORY;
    out.error = "out of memory for the answer";
    return out;
  }
  char errorBuffer[CURL_ERROR_SIZE];
  errorBuffer[0] = '\0';  // libcurl writes a whole text there, or nothing
  std::shared_ptr<const ProxyEnvironment> proxies;
  KorHttpSettings settings = CurrentSettings(proxies);
  // A bundle the host set explicitly wins; otherwise the one the running client's session names.
  if (settings.caFile.empty()) settings.caFile = KorSessionHttpCAFile();
  receiver.limit = EffectiveMaxBodyBytes(settings);
  const std::shared_ptr<const ParsedUrl> url = ParsedUrlFor(thread->lastUrl, ex.url);
  if (!Configure(easy, ex, url.get(), settings, *proxies, headers, receiver, errorBuffer, thread->ages)) {
    out.code = KOR_E_FAIL;
    out.error = "the transfer handle refused an option";
    return out;
  }

  const CURLcode rc = Perform(thread->multi, thread->ages, easy, !ex.get);
  FillWire(easy, receiver, out.wire);
  long made = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK && made > 0)
    threadCounts.connectionsMade += static_cast<std::uint64_t>(made);
  if (rc != CURLE_OK || !AnswerWhole(ex, receiver)) {
    out.code = receiver.tooLarge                                   ? KOR_E_ANSWERTOOLARGE
               : receiver.outOfMemory                              ? KOR_E_OUTOFMEMORY
               : receiver.stalled || receiver.noFirstByte          ? KOR_E_TIMEOUT
               : HeadCut(ex, rc, receiver)                         ? KOR_E_TRANSPORT
               : HeadTooLarge(ex, rc, easy, receiver, errorBuffer) ? KOR_E_ANSWERTOOLARGE
               : IsTlsFailure(rc, errorBuffer)                     ? KOR_E_TLS
                                                                   : CodeOf(rc);
    out.error = ExchangeCause(ex, rc, easy, receiver, settings, errorBuffer);
    return out;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

  out.ok = true;
  out.code = KOR_S_OK;
  out.status = static_cast<int>(status);
  receiver.text.Finish();
  KorUnicodeString::ScannedText& text = receiver.answer->text;
  text.known = true;
  text.zeroAt = receiver.text.ZeroAt();
  text.wellFormed = receiver.text.WellFormed();
  text.ascii = receiver.text.Ascii();
  text.chars = receiver.text.Chars();
  // The body points into the block (no allocation), for callers that want the bytes alone.
  if (!receiver.answer->bytes.empty())
    out.body = std::shared_ptr<std::string>(receiver.answer, &receiver.answer->bytes);
  out.answer = std::move(receiver.answer);
  return out;
}

}  // namespace

TransportCounts ThreadTransportCounts() noexcept { return threadCounts; }

KorHttpTransport& CurlTransport() {
  // Never destroyed: another thread of the host may still send while the process exits.
  static auto* transport = new CurlHttpTransport;
  return *transport;
}

}  // namespace korhttp

// The versions the loaded libcurl reports. Its texts are static; the one with the name before
// the number is made once, in place.
const char* KorHttpLibraryVersion() noexcept {
  struct Text {
    char text[64];
    Text() noexcept {
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      std::snprintf(text, sizeof text, "libcurl %s", info != nullptr && info->version != nullptr ? info->version : "?");
    }
  };
  static const Text version;
  return version.text;
}

const char* KorTlsLibraryVersion() noexcept {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "";
}
