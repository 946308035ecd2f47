// The exchange reports of the task service: each thread's last one, the host's observer and
// the trace line of a failure.
#include "KorHttpDiagnostics.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "KorHttpTransport.h"
#include "KorThreadState.h"

namespace {

struct ObserverStore {
  std::mutex mutex;
  std::shared_ptr<const KorHttpExchangeObserver> observer;
  std::shared_ptr<const KorHttpExchangeGate> gate;
  std::atomic<bool> any{false};  // spares every exchange the lock while no host observes or gates
};

// Never destroyed: an exchange may still run while the process exits.
ObserverStore& Observers() {
  static auto* store = new ObserverStore;
  return *store;
}

bool TraceWanted() {
  const char* own = std::getenv("KorHttpTrace");
  const char* library = std::getenv("KorDQTrace");
  return (own && *own) || (library && *library);
}

// The URL as the trace may show it: no query or fragment (they may hold a ticket) and no
// user information.
std::string_view TraceableUrl(std::string_view url, std::string& scratch) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  const std::size_t hostStart = scheme + 3;
  const std::size_t at = url.find('@', hostStart);
  if (at == std::string_view::npos || at > url.find('/', hostStart)) return url;
  scratch.assign(url.substr(0, hostStart));
  scratch.append(url.substr(at + 1));
  return scratch;
}

// Set on a thread whose last exchange got no report (no memory for it): KorHttpLastExchange
// then tells a shortage, not the exchange before. Trivially destructible, as every
// thread_local of the platform.
thread_local bool reportLost = false;

// `text` as the report's cause; without memory for it the cause stays empty.
void SetCause(KorHttpExchangeReport& report, std::string_view text) noexcept {
  try {
    report.cause.assign(text);
  } catch (const std::bad_alloc&) {
    report.cause.clear();
  }
}

korhttp::Outcome FailedOutcome(KorHRESULT code, const char* cause) noexcept {
  korhttp::Outcome out;
  out.code = code;
  try {
    out.error = cause;
  } catch (const std::bad_alloc&) {
    out.error.clear();
  }
  return out;
}

// A host's observer that throws is not a failure of the exchange: the exception stops there.
void Notify(const std::function<void(const KorHttpExchangeReport&)>& observer,
            const KorHttpExchangeReport& report) noexcept {
  if (!observer) return;
  try {
    observer(report);
  } catch (...) {
  }
}

}  // namespace

KorTrace& KorHttpTrace() {
  static auto* trace = new KorTrace("KorHttpTrace", "Failed HTTP exchanges of the platform",
                                    TraceWanted() ? KorTraMode_On : KorTraMode_Off, "STDERR", 4096);
  return *trace;
}

namespace {
std::atomic<bool> wireTranscript{false};
}  // namespace

void KorHttpSetWireTranscript(bool on) noexcept { wireTranscript.store(on, std::memory_order_relaxed); }

bool korhttp::WireTranscriptWanted() noexcept { return wireTranscript.load(std::memory_order_relaxed); }

KorHttpOutcome KorHttpOutcomeOf(const KorHttpExchangeReport& report) noexcept {
  KorHttpOutcome outcome;
  outcome.code = report.code < 0 ? report.code : 0;
  outcome.status = report.code < 0 ? 0 : report.status;
  if (outcome.Succeeded()) return outcome;
  try {
    if (report.code < 0) {
      outcome.cause = report.cause;
    } else {
      // "HTTP/1.1 502 Bad Gateway" -> "HTTP 502 Bad Gateway"; a status line without a reason
      // phrase still names the status.
      std::string_view line = report.statusLine;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      const std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos || blank + 1 >= line.size()) {
        outcome.cause = "HTTP " + std::to_string(report.status);
      } else {
        outcome.cause = "HTTP";
        outcome.cause += line.substr(blank);
      }
    }
  } catch (const std::bad_alloc&) {
    outcome.cause.clear();
  }
  return outcome;
}

KorHttpExchangeReport KorHttpLastExchange() noexcept {
  KorHttpExchangeReport copy;
  const KorHttpExchangeReport* report = reportLost ? nullptr : korhttp::ThreadReport();
  try {
    if (report) copy = *report;
  } catch (const std::bad_alloc&) {
    report = nullptr;
  }
  if (!report) {
    copy = KorHttpExchangeReport();
    copy.code = KOR_E_OUTOFMEMORY;
  }
  copy.body = {};
  copy.answer = {};
  return copy;
}

KorHRESULT KorHttpSetExchangeObserver(KorHttpExchangeObserver observer) noexcept {
  try {
    std::shared_ptr<const KorHttpExchangeObserver> next;
    if (observer.onStart || observer.onEnd) next = std::make_shared<const KorHttpExchangeObserver>(std::move(observer));
    ObserverStore& s = Observers();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.any.store(next != nullptr || s.gate != nullptr, std::memory_order_release);
    s.observer = std::move(next);
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    return KOR_E_FAIL;  // the lock refused
  }
}

KorHRESULT KorHttpSetExchangeGate(KorHttpExchangeGate gate) noexcept {
  try {
    std::shared_ptr<const KorHttpExchangeGate> next;
    if (gate) next = std::make_shared<const KorHttpExchangeGate>(std::move(gate));
    ObserverStore& s = Observers();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.any.store(next != nullptr || s.observer != nullptr, std::memory_order_release);
    s.gate = std::move(next);
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    return KOR_E_FAIL;  // the lock refused
  }
}

namespace korhttp {

KorHttpExchangeReport* ThreadReport() noexcept { return ThreadOwned<KorHttpExchangeReport>(ThreadSlot::Report); }

void ReportFailure(KorHRESULT code, const char* cause) noexcept {
  KorHttpExchangeReport* const report = ThreadReport();
  reportLost = report == nullptr;
  if (!report) return;
  report->code = code;
  SetCause(*report, cause);
}

std::shared_ptr<const KorHttpExchangeObserver> CurrentObserver() {
  ObserverStore& s = Observers();
  if (!s.any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.observer;
}

namespace {

std::shared_ptr<const KorHttpExchangeGate> CurrentGate() {
  ObserverStore& s = Observers();
  if (!s.any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.gate;
}

}  // namespace

Outcome SendReported(KorHttpTransport& transport, const Exchange& exchange) noexcept {
  KorHttpExchangeReport* const found = ThreadReport();
  reportLost = found == nullptr;
  if (!found) return FailedOutcome(KOR_E_OUTOFMEMORY, "out of memory for the thread's exchange report");
  KorHttpExchangeReport& report = *found;
  report.code = KOR_S_OK;
  report.status = 0;
  report.statusLine.clear();
  report.responseHeaders.clear();
  report.answer = {};
  report.cause.clear();
  report.elapsed = std::chrono::microseconds(0);
  report.wire = KorHttpExchangeWire();  // allocates nothing; the transport's facts replace it
  report.get = exchange.get;
  report.hasBody = exchange.hasBody;
  report.body = exchange.body;
  std::shared_ptr<const KorHttpExchangeObserver> observer;
  std::shared_ptr<const KorHttpExchangeGate> gate;
  try {
    report.url = exchange.url;
    report.headerLines = exchange.headerLines;
    observer = CurrentObserver();
    gate = CurrentGate();
  } catch (const std::bad_alloc&) {
    report.body = {};
    report.code = KOR_E_OUTOFMEMORY;
    SetCause(report, "out of memory for the exchange report");
    return FailedOutcome(KOR_E_OUTOFMEMORY, "out of memory for the exchange report");
  } catch (...) {
    report.body = {};
    report.code = KOR_E_FAIL;
    SetCause(report, "the host's observer could not be read");
    return FailedOutcome(KOR_E_FAIL, "the host's observer could not be read");
  }
  if (gate) {
    std::string refused;
    try {
      refused = (*gate)(report);
    } catch (...) {
      refused.clear();  // a gate that cannot answer refuses nothing
    }
    if (!refused.empty()) {
      if (observer) Notify(observer->onStart, report);
      report.code = KOR_E_CANCELLED;
      SetCause(report, refused);
      try {
        TraceFailure(report);
      } catch (...) {
      }
      if (observer) Notify(observer->onEnd, report);
      report.body = {};
      return FailedOutcome(KOR_E_CANCELLED, report.cause.c_str());
    }
  }
  if (observer) Notify(observer->onStart, report);

  const auto started = std::chrono::steady_clock::now();
  Outcome outcome;
  try {
    outcome = transport.Send(exchange);
  } catch (const std::bad_alloc&) {
    outcome = FailedOutcome(KOR_E_OUTOFMEMORY, "out of memory for the exchange");
  } catch (...) {
    outcome = FailedOutcome(KOR_E_FAIL, "the transport failed with an exception");
  }
  report.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  report.body = {};  // the request's bytes are not ours beyond this exchange
  report.wire = std::move(outcome.wire);
  if (outcome.ok) {
    try {
      if (!outcome.answer) {
        // A transport that gave the parts: one block, as the libcurl transport gives it.
        outcome.answer = std::make_shared<KorHttpAnswerBytes>();
        if (outcome.body) outcome.answer->bytes = *outcome.body;
        outcome.answer->statusLine = std::move(outcome.statusLine);
        outcome.answer->headers = std::move(outcome.headers);
      }
      outcome.body.reset();  // the block is the bytes' only holder from here
      report.status = outcome.status;
      report.statusLine = outcome.answer->statusLine;
      report.responseHeaders = outcome.answer->headers;
    } catch (const std::bad_alloc&) {
      // An answer the caller cannot be told whole is no answer.
      report.status = 0;
      report.statusLine.clear();
      report.responseHeaders.clear();
      outcome = FailedOutcome(KOR_E_OUTOFMEMORY, "out of memory for the answer");
    }
  }
  if (!outcome.ok) {
    if (outcome.code >= 0) outcome.code = KOR_E_TRANSPORT;
    report.code = outcome.code;
    SetCause(report, outcome.error);
    if (report.cause.empty()) SetCause(report, "the transport failed without saying why");
    try {
      if (outcome.error.empty()) outcome.error = report.cause;
      TraceFailure(report);
    } catch (...) {
      // The trace line and the words are for people; the code still tells the failure.
    }
    if (observer && observer->onEnd) {
      report.body = exchange.body;
      Notify(observer->onEnd, report);
      report.body = {};
    }
    return outcome;
  }
  if (observer && observer->onEnd) {
    report.body = exchange.body;
    report.answer = outcome.answer->bytes;
    Notify(observer->onEnd, report);
    report.body = {};
    report.answer = {};
  }
  return outcome;
}

void TraceFailure(const KorHttpExchangeReport& report) {
  KorTrace& trace = KorHttpTrace();
  if (!trace.IsActive()) return;
  std::string scratch;
  std::string line = report.get ? "[E] HTTP GET " : "[E] HTTP POST ";
  line += TraceableUrl(report.url, scratch);
  line += " failed: ";
  line += report.cause;
  trace.TraPutLN(line);
}

}  // namespace korhttp
