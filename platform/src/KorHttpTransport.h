// KorHttpTransport: the one seam between the HTTP task service (and KorFOpen) and the wire.
//
// Send performs one exchange and returns when it has ended. The contract:
//  - An answer with any HTTP status, 404, 500 or a 3xx (redirects are not followed), is a
//    normal completed exchange: `ok` is true and `status` carries the code. A file:// URL
//    completes with status 0 and the file's bytes as the body.
//  - A failure of the transport itself (connection refused or reset, time-out, TLS, a URL
//    that cannot be used, an answer past the size bound) is not an exchange: `ok` is false,
//    `code` is negative (KOR_E_TRANSPORT, KOR_E_TIMEOUT, KOR_E_TLS, KOR_E_ANSWERTOOLARGE, ...)
//    and `error` says why in words. Nothing of a partial answer is kept.
//  - A header line holding CR, LF or a zero byte, or a URL holding a control byte or a blank,
//    is refused before anything is sent (KOR_E_INVALIDHEADER, KOR_E_INVALIDARG).
// Implementations are thread-safe: several threads may Send at once.
#ifndef KorHttpTransport_h
#define KorHttpTransport_h

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorHttpDiagnostics.h"
#include "KorHttpSettings.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"
#include "KorSysMultiBuffer.h"

// The answer size bound the session names ("http": {"maxBodyBytes": N}), 0 when it names none.
// Defined with the session reader.
KOR_PLATFORM_INTERNAL std::uint64_t KorSessionHttpMaxBodyBytes();

namespace korhttp {

struct KOR_PLATFORM_INTERNAL Exchange {
  bool get = false;  // GET, else POST
  std::string url;
  std::vector<std::string> headerLines;  // whole lines "Name:value", sent unchanged
  bool hasBody = false;                  // a GET may carry a body too
  std::string_view body;                 // not owned: must stay valid during Send
  bool keepAlive = true;                 // false: close the connection after the exchange
};

// An answer comes either as one block (`answer`, which holds the body, the status line and the
// headers, with `body` pointing at its bytes: the libcurl transport) or as the separate fields
// (`answer` null: a scripted transport).
struct KOR_PLATFORM_INTERNAL Outcome {
  bool ok = false;
  KorHRESULT code = KOR_E_FAIL;  // KOR_S_OK when ok
  int status = 0;
  std::shared_ptr<std::string> body;  // null when the answer had no body
  std::string statusLine;             // "HTTP/1.1 200 OK"
  std::string headers;                // the answer's header lines, each ending in CRLF
  std::shared_ptr<KorHttpAnswerBytes> answer;
  std::string error;         // the transport's words for a failure
  KorHttpExchangeWire wire;  // as far as the exchange went, success or failure
};

// KorHttpSetWireTranscript's switch, for the transport.
KOR_PLATFORM_INTERNAL bool WireTranscriptWanted() noexcept;

class KorHttpTransport {
 public:
  virtual ~KorHttpTransport() = default;
  virtual Outcome Send(const Exchange& exchange) = 0;
};

// The proxy variables of the environment, read with the settings (when they are first needed,
// and again by KorResetHttpSettings). An empty variable counts as unset, as for libcurl.
struct KOR_PLATFORM_INTERNAL ProxyEnvironment {
  std::optional<std::string> http;   // http_proxy (libcurl never reads HTTP_PROXY: a CGI sets it)
  std::optional<std::string> https;  // https_proxy, else HTTPS_PROXY
  std::optional<std::string> all;    // all_proxy, else ALL_PROXY
  std::optional<std::string> none;   // no_proxy, else NO_PROXY: hosts reached directly
};

// The settings in force and the proxy variables read with them, in one look.
KOR_PLATFORM_INTERNAL KorHttpSettings CurrentSettings(std::shared_ptr<const ProxyEnvironment>& proxies);

// The answer size bound in force: the settings', else the session's, else the default.
KOR_PLATFORM_INTERNAL std::uint64_t EffectiveMaxBodyBytes(const KorHttpSettings& settings);

// The exchange reports (KorHttpDiagnostics.h), for the task service.
// The calling thread's report, filled in place exchange after exchange (its strings keep their
// room, so a report costs no allocation once a thread has run a few exchanges); null when the
// thread could not get it (no memory).
KOR_PLATFORM_INTERNAL KorHttpExchangeReport* ThreadReport() noexcept;
// Marks the thread's last exchange as failed with `code` and `cause` when it failed outside
// SendReported (before it, or in the completion), so that KorHttpLastExchange never tells an
// earlier exchange's success; without memory for the report, KorHttpLastExchange tells that.
KOR_PLATFORM_INTERNAL void ReportFailure(KorHRESULT code, const char* cause) noexcept;
// The host's observer, or null (cheap when none is set).
KOR_PLATFORM_INTERNAL std::shared_ptr<const KorHttpExchangeObserver> CurrentObserver();
// Writes the failure of `report` on KorHttpTrace() when that channel is on.
KOR_PLATFORM_INTERNAL void TraceFailure(const KorHttpExchangeReport& report);
// One exchange through `transport`, reported: the thread's report is filled, the host's
// observer sees it start and end, a failure gets its cause and its trace line. The outcome's
// answer is one block (KorHttpAnswerBytes) when an answer came. Every HTTP exchange of the
// platform, the task service's and KorFOpen's, goes through here. Lets no exception out: a
// shortage anywhere on the way, the report's copies included, fails the exchange with
// KOR_E_OUTOFMEMORY; a transport that throws anything else fails it with KOR_E_FAIL.
KOR_PLATFORM_INTERNAL Outcome SendReported(KorHttpTransport& transport, const Exchange& exchange) noexcept;

// The libcurl transport, one for the process: it keeps connections between exchanges.
KOR_PLATFORM_INTERNAL KorHttpTransport& CurlTransport();

// What the libcurl transport did on the calling thread since it began: locks taken on the
// process-wide share (DNS and TLS sessions) and connections opened. For the testing API.
struct KOR_PLATFORM_INTERNAL TransportCounts {
  std::uint64_t shareLocks = 0;
  std::uint64_t connectionsMade = 0;
};
KOR_PLATFORM_INTERNAL TransportCounts ThreadTransportCounts() noexcept;

// The transport exchanges go through: the libcurl one unless a test has installed another
// (defined with the seams' state).
KOR_PLATFORM_INTERNAL std::shared_ptr<KorHttpTransport> ActiveTransport();

}  // namespace korhttp

#endif
