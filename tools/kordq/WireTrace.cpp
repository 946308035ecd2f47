#include "WireTrace.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "Exchanges.h"
#include "KorSecretMask.h"
#include "KorTrace.h"

namespace kordq_cli {
namespace {

std::string Milliseconds(std::chrono::microseconds t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(t.count()) / 1000.0);
  return text;
}

// The value of a header line that carries a credential whatever the session knows (a password
// in a basic authorization, a cookie), masked; other lines as they are.
std::string MaskCredentialHeader(std::string_view line) {
  if (line.size() < 2 || (line[0] != '>' && line[0] != '<') || line[1] != ' ') return std::string(line);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  if (KorSecretIsHeaderName(line.substr(2, colon - 2)))
    return std::string(line.substr(0, colon + 1)) + " " + KorTraceSecretMask;
  return std::string(line);
}

}  // namespace

std::vector<std::string> WireLines(const KorHttpExchangeReport& r) {
  const KorHttpExchangeWire& w = r.wire;
  std::vector<std::string> out;
  const auto line = [&out](std::string_view text) { out.push_back(MaskCredentialHeader(text)); };
  // The transcript names the address and shows the request line; without one (nothing was sent,
  // or a transport that keeps none), the exchange is named here.
  if (w.transcript.empty()) line(std::string("* ") + (r.get ? "GET " : "POST ") + r.url);
  std::string_view transcript = w.transcript;
  while (!transcript.empty()) {
    const std::size_t end = transcript.find('\n');
    line(transcript.substr(0, end));
    if (end == std::string_view::npos) break;
    transcript.remove_prefix(end + 1);
  }
  if (!w.remote.empty() || w.total.count() > 0) {
    line("* sent " + std::to_string(w.requestHeadBytes) + " bytes of head and " + std::to_string(w.requestBodyBytes) +
         " of body to " + (w.remote.empty() ? std::string("(no address)") : w.remote) + "; received " +
         std::to_string(w.answerHeadBytes) + " bytes of head and " + std::to_string(w.answerBodyBytes) + " of body");
    std::string times =
        "* times from the start: name look-up " + Milliseconds(w.nameLookup) + ", connected " + Milliseconds(w.connect);
    if (w.tls.count() > 0) times += ", TLS done " + Milliseconds(w.tls);
    times += ", first byte " + Milliseconds(w.firstByte) + ", total " + Milliseconds(w.total);
    line(times);
  }
  if (r.code < 0) line("* failed: " + r.cause);
  return out;
}

void StartWireTrace(std::function<void(const std::string&)> writeLine) {
  KorHttpSetWireTranscript(true);
  AddExchangeWatcher(nullptr, [writeLine = std::move(writeLine)](const KorHttpExchangeReport& r) {
    for (const std::string& text : WireLines(r)) writeLine(text);
  });
}

}  // namespace kordq_cli
