/*
 * Runs the discovery and one cockpit request while a gate and a watcher follow the exchanges, then
 * turns what they gathered into text, JSON and a result code. The watcher appends a Step when an
 * exchange ends and notes the hosts that timed out; the gate reads that same set and refuses later
 * exchanges with them. Both are removed before the report is built, so the steps no longer change
 * while it is written. The loop over the steps, the TLS facts and the KPI index URL then fill the
 * text and the JSON side by side.
 */
#include "Doctor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Causes.h"
#include "CommandLine.h"
#include "DoctorTls.h"
#include "Exchanges.h"
#include "JsonWriter.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorHttpDiagnostics.h"
#include "KorOmxJsonFormat.h"
#include "KorTrace.h"

namespace kordq_cli {
namespace {

const char* const kDefaultAdvice = "check the session's tenant URLs and \"Url\" argument";

struct Step {
  EndedExchange exchange;
  std::string url;  // masked
  std::string statusLine;
  long long micros = 0;
  bool sent = true;  // false: not tried, its host had timed out before
};

// "http://user@host:port/path?q" -> "http://host:port": what a time-out is a fact about.
std::string HostOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
  // With no path or query find_first_of gives npos, which min brings back to the end of the URL.
  const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
  std::string authority = url.substr(begin, end - begin);
  // The last @ counts, since the user information may hold one itself: u@x@h:80 leaves h:80.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, begin) + authority;
}

bool Passed(const Step& s) { return s.exchange.outcome.Succeeded(); }

// The reason phrase of a passed step ("OK"), the cause of a failed one.
std::string StatusText(const Step& s) {
  if (!Passed(s)) return CauseOf(s.exchange, false);
  std::string line = s.statusLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // "HTTP/1.1 200 OK" gives "200 OK", all that follows the first blank; a line without a blank
  // falls back to the numeric status.
  const std::size_t blank = line.find(' ');
  if (blank != std::string::npos) return Printable(line.substr(blank + 1));
  return std::to_string(s.exchange.outcome.status);
}

std::string Milliseconds(long long micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(micros) / 1000.0);
  return text;
}

}  // namespace

Outcome Doctor(Context& context) {
  std::vector<Step> steps;
  // A host that let one exchange time out is not asked again: each later step would wait the
  // whole time-out too, and tell nothing new.
  std::set<std::string> silent;
  // Gate and watcher both key on HostOf of the unmasked URL, so a host noted by one is found by
  // the other. They are called under one lock in Exchanges.cpp, so the set needs none of its own.
  const int gate = AddExchangeGate([&silent](const KorHttpExchangeReport& r) -> std::string {
    const std::string host = HostOf(r.url);
    if (!silent.contains(host)) return {};
    return "not sent: " + Printable(KorTraceMask(host)) + " let an earlier step time out";
  });
  // The observer sees every exchange of this thread; the reports hold values unmasked, which
  // are masked here before anything is kept.
  const int watcher = AddExchangeWatcher(nullptr, [&steps, &silent](const KorHttpExchangeReport& r) {
    Step s;
    s.exchange = KeepExchange(r);
    s.url = KorTraceMask(r.url);
    s.statusLine = r.statusLine;
    s.micros = static_cast<long long>(r.elapsed.count());
    const std::string host = HostOf(r.url);
    // A cancelled exchange counts as not sent only when its host is in the silent set; for another
    // host it stays an ordinary failed step.
    s.sent = !(r.code == KOR_E_CANCELLED && silent.contains(host));
    if (r.code == KOR_E_TIMEOUT) silent.insert(host);
    steps.push_back(std::move(s));
  });
  KorDQSustainabilityWebServicesUtilities& utilities = context.Utilities();  // the discovery, step by step
  // Steps from this index on belong to the cockpit request: after 5 discovery steps, the one at
  // index 5 is the first tagged "(cockpits)".
  const std::size_t discoverySteps = steps.size();
  std::vector<KorUnicodeString> metrics;
  utilities.GetCockpitMetrics(KorUnicodeString("-"), metrics);  // one more resource: the authorised context
  // Both callbacks hold references to locals of this function, so they must be gone before it
  // returns.
  RemoveExchangeWatcher(watcher);
  RemoveExchangeWatcher(gate);

  KorUnicodeString index = utilities.KPIIndexURL();
  index.ReplaceAll("\\", "");
  const std::string kpiIndexUrl = index.Utf8();

  Outcome outcome;
  std::string human, answer;
  JsonWriter json(answer);
  json.BeginObject().Key("steps").BeginArray();
  bool allPassed = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const bool ok = Passed(s);
    allPassed = allPassed && ok;
    const bool get = s.exchange.get;
    const std::string what = std::string(get ? "GET " : "POST ") + Printable(s.url);
    const std::string tail = i < discoverySteps ? "" : "  (cockpits)";
    if (!s.sent) {
      human.append("skip  ").append(what).append("  ").append(Printable(s.exchange.outcome.cause)).append(tail) += '\n';
    } else {
      human.append(ok ? "ok    " : "FAIL  ")
          .append(what)
          .append("  ")
          .append(StatusText(s))
          .append("  ")
          .append(Milliseconds(s.micros))
          .append(tail) += '\n';
      if (!ok) human += "      " + AdviceFor(s.exchange, kDefaultAdvice) + "\n";
    }
    json.BeginObject()
        .Key("method")
        .String(get ? "GET" : "POST")
        .Key("url")
        .String(s.url)
        .Key("status")
        .Number(static_cast<long long>(s.exchange.outcome.status))
        .Key("ok")
        .Bool(ok)
        .Key("sent")
        .Bool(s.sent)
        .Key("cause")
        .String(s.exchange.outcome.code < 0 ? KorTraceMask(s.exchange.outcome.cause) : std::string())
        .Key("ms")
        .Number(static_cast<double>(s.micros) / 1000.0)
        .EndObject();
  }
  json.EndArray();
  std::vector<std::string> verified;
  for (const Step& s : steps)
    if (Passed(s)) verified.push_back(s.url);
  // This adds a member to the top-level object, so it has to come after the steps array ends and
  // before the closing EndObject below.
  AppendTlsFacts(verified, human, json);
  const bool found = !kpiIndexUrl.empty();
  human += std::string(found ? "ok    " : "FAIL  ") + "KPI index URL  " + (found ? kpiIndexUrl : "(none found)");
  if (!found) human += "\n      check the session's tenant (\"id\", URLs) and its \"Url\" argument";
  json.Key("kpiIndexUrl").String(kpiIndexUrl).EndObject();
  outcome.human = human;
  outcome.jsonAnswer = answer;
  outcome.code = allPassed && found ? KOR_S_OK : KOR_E_FAIL;
  outcome.failed = !(allPassed && found);
  if (outcome.failed) {
    // The KPI index URL counts as one more step. With 6 exchanges, of which one timed out and two
    // were skipped, and no index URL, the line says 2 of 7 steps failed and 2 not tried.
    std::size_t failedSteps = found ? 0 : 1, skipped = 0;
    for (const Step& s : steps) {
      if (!s.sent) {
        ++skipped;
      } else if (!Passed(s)) {
        ++failedSteps;
      }
    }
    std::string hosts;
    for (const std::string& host : silent) hosts += (hosts.empty() ? "" : ", ") + Printable(KorTraceMask(host));
    outcome.problems.push_back(
        "kordq: doctor: " + std::to_string(failedSteps) + " of " + std::to_string(steps.size() + 1) + " steps failed" +
        (skipped == 0 ? std::string()
                      : ", " + std::to_string(skipped) + " not tried: " + hosts +
                            " timed out once, and doctor does not wait for a silent host again") +
        " (see above)");
  }
  return outcome;
}

Outcome RunDoctor(Context& context, const Invocation&) { return Doctor(context); }

}  // namespace kordq_cli
