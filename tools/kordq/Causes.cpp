#include "Causes.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string_view>

#include "CommandLine.h"
#include "Exchanges.h"
#include "KorBaseUnknown.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorOmxJsonObject.h"
#include "KorTrace.h"
#include "Output.h"

namespace kordq_cli {
namespace {

// Enough of an answer for a refusal's own words; a line is no place for more.
constexpr std::size_t kAnswerHead = 4096;
constexpr std::size_t kShownText = 300;

struct Kept {
  std::mutex mutex;
  std::size_t ended = 0;
  std::size_t lastIndex = 0;
  std::optional<EndedExchange> last, firstFailed;
};

Kept& Store() {
  static Kept* kept = new Kept;  // exchanges may end until the very end of main
  return *kept;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool Has(const std::string& lower, const char* word) { return lower.find(word) != std::string::npos; }

// At most `limit` bytes of `text`, never cut inside a UTF-8 sequence.
std::string Head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string Shown(std::string_view text) { return Printable(KorTraceMask(Head(text, kShownText))); }

// The service's own words for a refused request: its error entries, else its text.
std::string RefusalText(const EndedExchange& e) {
  if (e.answerHead.empty()) return {};
  std::string joined;
  for (const std::string& message : ServiceErrors(KorUnicodeString(std::string_view(e.answerHead)))) {
    if (message.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += message;
  }
  if (joined.empty()) joined = e.answerHead;
  // One line: runs of blanks and line ends become one blank.
  std::string line;
  for (const char c : joined) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? std::string() : Shown(line);
}

}  // namespace

EndedExchange KeepExchange(const KorHttpExchangeReport& report) noexcept {
  EndedExchange e;
  e.get = report.get;
  e.outcome = KorHttpOutcomeOf(report);
  try {
    e.url = report.url;
    if (!e.outcome.Succeeded()) e.answerHead.assign(report.answer.substr(0, kAnswerHead));
  } catch (const std::bad_alloc&) {
    // The outcome alone still says whether and how it failed.
  }
  return e;
}

void KeepExchanges() {
  AddExchangeWatcher(nullptr, [](const KorHttpExchangeReport& report) {
    EndedExchange e = KeepExchange(report);
    Kept& kept = Store();
    std::lock_guard<std::mutex> lock(kept.mutex);
    ++kept.ended;
    try {
      if (!e.outcome.Succeeded() && !kept.firstFailed) kept.firstFailed = e;
      kept.last = std::move(e);
      kept.lastIndex = kept.ended;
    } catch (const std::bad_alloc&) {
      kept.last.reset();  // better no exchange than another one's
    }
  });
}

std::size_t ExchangesEnded() {
  Kept& kept = Store();
  std::lock_guard<std::mutex> lock(kept.mutex);
  return kept.ended;
}

std::optional<EndedExchange> LastExchangeSince(std::size_t mark) {
  Kept& kept = Store();
  std::lock_guard<std::mutex> lock(kept.mutex);
  if (kept.lastIndex <= mark) return std::nullopt;
  return kept.last;
}

std::optional<EndedExchange> FirstFailedExchange() {
  Kept& kept = Store();
  std::lock_guard<std::mutex> lock(kept.mutex);
  return kept.firstFailed;
}

std::string CauseOf(const EndedExchange& e, bool withUrl) {
  std::string what = e.outcome.cause;
  if (what.empty()) {
    what = e.outcome.code < 0 ? "the exchange failed (code " + CodeText(e.outcome.code) + ")"
                              : "HTTP " + std::to_string(e.outcome.status);
  }
  if (withUrl && !e.url.empty()) {
    what += std::string(" (") + (e.get ? "GET " : "POST ") + e.url.substr(0, e.url.find_first_of("?#")) + ")";
  }
  return Printable(KorTraceMask(what));
}

namespace {

// What to do about a TLS failure, by the reason its (lower-cased) cause names.
std::string TlsAdvice(const std::string& cause) {
  if (Has(cause, "unknown certificate authority")) {
    return "this machine does not trust the authority that signed the server's certificate: set the session's "
           "\"http\": {\"caFile\": FILE} (or KOR_HTTP_CA_FILE) to that authority's certificate";
  }
  if (Has(cause, "names another host")) {
    return "the server's certificate is for another name: use the host name its certificate gives, or ask the "
           "service's administrators for a certificate that names this one";
  }
  if (Has(cause, "has expired")) {
    return "the server's certificate has expired: ask the service's administrators to renew it (and check this "
           "machine's clock)";
  }
  if (Has(cause, "not yet valid")) {
    return "the server's certificate is not valid yet: check this machine's clock, or ask the service's "
           "administrators";
  }
  if (Has(cause, "certificate required")) {
    return "the server wants a client certificate, which kordq does not send: ask its administrators for access "
           "without one";
  }
  if (Has(cause, "ca file cannot be read")) {
    return "check the CA file named by the session's \"http\": {\"caFile\": ...} or KOR_HTTP_CA_FILE: it cannot be "
           "read";
  }
  return "check the CA file (the session's \"http\": {\"caFile\": ...}) and the server's certificate";
}

}  // namespace

std::string AdviceFor(const EndedExchange& e, const std::string& otherwise) {
  const KorHttpOutcome& o = e.outcome;
  if (o.code < 0) {
    const std::string cause = Lower(o.cause);
    // An https:// URL to a port that speaks plain HTTP: the TLS layer reads a status line.
    if (Has(cause, "wrong version number")) {
      return "the server speaks plain HTTP on that port: give its URL with http://, or the port of its HTTPS "
             "service";
    }
    const bool tls = Has(cause, "tls") || Has(cause, "certificate") || Has(cause, "ssl");
    if (tls && !Has(cause, "out of memory")) return TlsAdvice(cause);
    // The limits of a service that was reached but is slow: the address is not in question.
    if (Has(cause, "first-byte time-out")) {
      return "the service took longer than KOR_HTTP_FIRST_BYTE_TIMEOUT_MS to begin its answer: try again later, or "
             "raise that limit";
    }
    if (Has(cause, "stall time-out")) {
      return "the service stopped sending: try again later, or raise KOR_HTTP_STALL_TIMEOUT_MS";
    }
    if (Has(cause, "total time-out")) {
      return "the exchange took longer than KOR_HTTP_TIMEOUT_MS allows: try again later, or raise that limit";
    }
    if (Has(cause, "header line")) return "give each header line as NAME: VALUE, on one line";
    // The service was reached and let the connection go: its address is not in question, and a
    // POST may have been carried out already.
    if (Has(cause, "may have reached the server")) {
      return "the service closed the connection without answering and may have carried out the request: check "
             "on the service before you send it again";
    }
    if (Has(cause, "connection closed")) {
      return "the service closed the connection without answering: check that it still runs, then try again";
    }
    if (Has(cause, "resolve") || Has(cause, "refused") || Has(cause, "time-out") || Has(cause, "proxy")) {
      return "check that the service runs at that address, the session's tenant URLs and \"Url\" argument, and the "
             "proxy variables (http_proxy, https_proxy, no_proxy)";
    }
    return otherwise;
  }
  if (o.status == 401 || o.status == 403) {
    return "the service refused the session's tickets: get a fresh session (log in again) and pass it with --session";
  }
  if (o.status == 400) {
    const std::string text = RefusalText(e);
    return "the service refused the request" + (text.empty() ? std::string() : ", saying \"" + text + "\"");
  }
  if (o.status == 404) return "check the session's tenant URLs and \"Url\" argument: the server has no such resource";
  if (o.status >= 500) return "the service failed: ask its administrators, then try again";
  return otherwise;
}

std::string FailureTail(const EndedExchange& e, const std::string& otherwise, bool withUrl) {
  if (e.outcome.Succeeded()) return {};
  const std::string advice = AdviceFor(e, otherwise);
  return ": " + CauseOf(e, withUrl) + (advice.empty() ? std::string() : ": " + advice);
}

std::string FailureTailSince(std::size_t mark, const std::string& otherwise, bool withUrl) {
  const std::optional<EndedExchange> last = LastExchangeSince(mark);
  if (last && !last->outcome.Succeeded()) return FailureTail(*last, otherwise, withUrl);
  return otherwise.empty() ? std::string() : ": " + otherwise;
}

std::vector<std::string> ServiceErrors(const KorUnicodeString& answer) {
  std::vector<std::string> messages;
  // An error entry needs a member named "errors" or "error", written plainly or with \u
  // escapes: without either text there is none, and a large answer is spared two parses.
  const std::string& text = answer.Utf8();
  if (text.find("error") == std::string::npos && text.find("\\u") == std::string::npos) return messages;
  KorOmxJsonObject probe;
  // GetErrors reports a text that is not JSON as a failed check; only hand it JSON.
  if (answer.IsEmpty() || probe.LoadFromString(KorOmxUTF8String(answer)) < 0) return messages;
  const KorOwned<KorDQSustainabilityWebserviceResult> result(new KorDQSustainabilityWebserviceResult(answer));
  if (!result) throw std::bad_alloc();
  std::vector<KorOmxJsonObject> errors;
  result->GetErrors(errors);
  for (const KorOmxJsonObject& entry : errors) {
    if (Lower(entry.OptString("type").Utf8()) == "error") messages.push_back(entry.OptString("message").Utf8());
  }
  return messages;
}

}  // namespace kordq_cli
