// KorHttpDiagnostics: what the HTTP task service knows about its exchanges, for hosts.
//
// The task service keeps, for each thread, a report of the last exchange that thread ran
// (KorHttpLastExchange), and calls a host-wide observer before and after every exchange
// (KorHttpSetExchangeObserver). A failed exchange carries its cause in words: connection
// refused, name not resolved, TLS verification failed (with libcurl's text), connect or total
// time-out, no byte within the stall time-out, answer over the size bound, a header line or
// URL refused. The same cause is written on the platform trace channel KorHttpTrace(), which
// is on when the environment variable "KorHttpTrace" or "KorDQTrace" is set.
//
// Reports hold values unmasked (URLs, header lines, bodies may carry credentials); a host
// masks them before it writes them anywhere.
//
//   KorHttpSetExchangeObserver({[](const KorHttpExchangeReport& r) { Waiting(r.url); },
//                               [](const KorHttpExchangeReport& r) { Record(r); }});
//   ...
//   if (KorFailed(rc)) std::cerr << KorHttpLastExchange().cause << "\n";
#ifndef KorHttpDiagnostics_h
#define KorHttpDiagnostics_h

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KorPlatformExport.h"
#include "KorResultCodes.h"
#include "KorTrace.h"

// What one exchange looked like on the wire, for a trace such as kordq -v. The times count
// from the start of the exchange (0: that phase was not reached, or not needed: no TLS on http,
// no name look-up or connect on a reused connection).
struct KorHttpExchangeWire {
  // The transport's own account while KorHttpSetWireTranscript(true) is in force, else empty:
  // one line each, "* " for what it did (the address tried, the connection made or reused, TLS),
  // "> " for a line of the request head as sent, "< " for a line of the answer head as it came.
  // Holds the request's header lines unmasked.
  std::string transcript;
  std::string remote;  // "127.0.0.1:8080": the address the exchange went to, when one was reached
  std::chrono::microseconds nameLookup{0}, connect{0}, tls{0}, firstByte{0}, total{0};
  std::uint64_t requestHeadBytes = 0, requestBodyBytes = 0;  // sent
  std::uint64_t answerHeadBytes = 0, answerBodyBytes = 0;    // received
};

struct KorHttpExchangeReport {  // one exchange as the transport saw it
  bool get = false;
  std::string url;
  std::vector<std::string> headerLines;
  bool hasBody = false;
  std::string_view body;  // the request body (valid during the observer call only)
  KorHRESULT code = 0;    // 0 when an answer came (any status), else the negative transport code
  int status = 0;
  std::string statusLine;  // "HTTP/1.1 502 Bad Gateway" (reason phrase in it)
  std::string responseHeaders;
  std::string_view answer;  // the body (valid during the observer call only)
  std::string cause;        // why it failed, in words; empty when an answer came
  std::chrono::microseconds elapsed{0};
  KorHttpExchangeWire wire;  // as far as the exchange went (empty for a scripted transport)
};

// The one rule for what counts as a successful answer, for every reader of a status: HTTP 200,
// or 0 (a file:// URL, which has no status).
constexpr bool KorHttpStatusSucceeded(int status) noexcept { return status == 0 || status == 200; }

// An exchange's outcome as every caller reads it: its code and its cause in words.
//  - `code` is the transport's negative code for a failed exchange (no answer came), else 0;
//  - `status` is the answer's HTTP status (0 when none came);
//  - `cause` is empty for a success, else the transport's words ("connection refused: ...") or
//    the status with its reason phrase ("HTTP 502 Bad Gateway"). It holds the peer's bytes as
//    they came (the reason phrase): mask and escape it before a terminal or a file.
struct KorHttpOutcome {
  KorHRESULT code = 0;
  int status = 0;
  std::string cause;
  bool Succeeded() const noexcept { return code >= 0 && KorHttpStatusSucceeded(status); }
};
// The outcome of `report`. Never throws: without memory for the cause, the cause is empty and
// the code and status still tell success from failure.
KOR_PLATFORM_API KorHttpOutcome KorHttpOutcomeOf(const KorHttpExchangeReport& report) noexcept;

// The calling thread's last exchange through the task service (answer and body empty in the copy).
// Never throws: when the report cannot be had or copied (no memory), the copy has code
// KOR_E_OUTOFMEMORY and empty strings.
KOR_PLATFORM_API KorHttpExchangeReport KorHttpLastExchange() noexcept;

// A host-wide observer (kordq's --record and its "waiting for HOST" line use it): onStart before
// the exchange (code, status and answer not yet set), onEnd after it. Null functions: none.
// Called on the thread that runs the exchange; an exception an observer throws ends there, and
// the exchange goes on. KOR_E_OUTOFMEMORY when there is no memory to keep it (the observer in
// force stays).
struct KorHttpExchangeObserver {
  std::function<void(const KorHttpExchangeReport&)> onStart, onEnd;
};
KOR_PLATFORM_API KorHRESULT KorHttpSetExchangeObserver(KorHttpExchangeObserver observer) noexcept;

// A host-wide gate, asked before each exchange (before the observer's onStart; null: none): a
// text that is not empty refuses the exchange. Nothing is sent; the exchange fails at once with
// KOR_E_CANCELLED and that text as its cause, and the observer still sees it start and end
// (kordq's doctor tries a silent host once only). A gate that throws refuses nothing.
using KorHttpExchangeGate = std::function<std::string(const KorHttpExchangeReport&)>;
KOR_PLATFORM_API KorHRESULT KorHttpSetExchangeGate(KorHttpExchangeGate gate) noexcept;

// Whether the transport writes KorHttpExchangeWire::transcript for the exchanges that start from
// now on (off by default: it costs a callback for every piece of every exchange).
KOR_PLATFORM_API void KorHttpSetWireTranscript(bool on) noexcept;

// The platform's trace channel for failed exchanges ("[E] HTTP GET <url without query> failed:
// <cause>").
KOR_PLATFORM_API KorTrace& KorHttpTrace();

#endif
