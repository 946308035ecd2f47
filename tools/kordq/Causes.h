// Why an exchange failed and what to check: the one wording every command and doctor use.
//
// A failure line names first what happened, as the platform's outcome of the exchange says it
// (the HTTP status with its reason phrase, or the transport's cause), then what to check, chosen
// from that outcome: the same status or cause gets the same advice whichever command met it.
// Every text that came from outside (a reason phrase, an answer, a URL) is masked and escaped
// before it is part of a line.
#ifndef KORDQ_CAUSES_H
#define KORDQ_CAUSES_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "KorHttpDiagnostics.h"
#include "KorUnicodeString.h"

namespace kordq_cli {

// What kordq keeps of an exchange that ended.
struct EndedExchange {
  bool get = false;
  std::string url;  // as sent, unmasked: CauseOf masks it
  KorHttpOutcome outcome;
  std::string answerHead;  // the first bytes of a failed exchange's answer (a refusal's own words)
};

// The exchange of `report`, as kordq keeps it. Without memory for its texts, its outcome still
// tells success from failure.
EndedExchange KeepExchange(const KorHttpExchangeReport& report) noexcept;

// Starts keeping every exchange of the process that ends from now on (call once).
void KeepExchanges();
// How many exchanges have ended so far: a mark for LastExchangeSince.
std::size_t ExchangesEnded();
// The last exchange that ended after the first `mark` ones, if any.
std::optional<EndedExchange> LastExchangeSince(std::size_t mark);
// The first exchange of the process that failed, if any.
std::optional<EndedExchange> FirstFailedExchange();

// The cause of a failed exchange: "HTTP 502 Bad Gateway" or the transport's words; with
// `withUrl`, " (GET URL)" after it, the URL without its query. Masked and escaped.
std::string CauseOf(const EndedExchange& exchange, bool withUrl);
// What to check after a failed exchange, by its status or its cause; `otherwise` when they say
// nothing more particular.
std::string AdviceFor(const EndedExchange& exchange, const std::string& otherwise);
// ": CAUSE (GET URL): ADVICE", the end of a failure line; empty for a successful exchange.
std::string FailureTail(const EndedExchange& exchange, const std::string& otherwise, bool withUrl = true);
// FailureTail of the last exchange since `mark`; ": " + otherwise when none failed since.
std::string FailureTailSince(std::size_t mark, const std::string& otherwise, bool withUrl = true);

// The error entries ("errors", then "error") of a JSON answer whose "type" is error, in any
// letter case: the same rule the library applies to a single entry.
std::vector<std::string> ServiceErrors(const KorUnicodeString& answer);

}  // namespace kordq_cli

#endif
