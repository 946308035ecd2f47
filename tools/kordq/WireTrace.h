// kordq -v: every exchange on standard error once it has ended, as a verbose HTTP client shows
// it: what the transport did ("* "), the request head as sent ("> "), the answer head as it came
// ("< "), then the sizes and times, and the cause of a failure. The values of credential header
// lines are masked here; the writer masks and escapes each line as it does every line of
// standard error (the session's tickets, credentials in URLs, controls from the peer).
#ifndef KORDQ_WIRE_TRACE_H
#define KORDQ_WIRE_TRACE_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KorHttpDiagnostics.h"

namespace kordq_cli {

// The lines of one exchange, each without its line end, credential header values masked.
std::vector<std::string> WireLines(const KorHttpExchangeReport& report);

// Turns the transport's transcript on and writes each line of each exchange with `writeLine`
// as the exchange ends.
void StartWireTrace(std::function<void(const std::string&)> writeLine);

}  // namespace kordq_cli

#endif
