// kordq -v: every exchange on standard error once it has ended, as a verbose HTTP client shows
// it: what the transport did ("* "), the request head as sent ("> "), the answer head as it came
// ("< "), then the sizes and times, and the cause of a failure. Every line is masked (the
// session's tickets, credentials in URLs and header lines) and escaped before it is written.
#ifndef KORDQ_WIRE_TRACE_H
#define KORDQ_WIRE_TRACE_H

#include <functional>
#include <string>
#include <string_view>

#include "KorHttpDiagnostics.h"

namespace kordq_cli {

// The lines of one exchange, each without its line end, each passed through `mask` and escaped.
std::string WireLines(const KorHttpExchangeReport& report, const std::function<std::string(std::string_view)>& mask);

// Turns the transport's transcript on and writes each exchange's lines with `write` as it ends.
void StartWireTrace(std::function<std::string(std::string_view)> mask, std::function<void(const std::string&)> write);

}  // namespace kordq_cli

#endif
