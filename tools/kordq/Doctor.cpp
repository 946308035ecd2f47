#include "Doctor.h"

#include <chrono>
#include <cstdio>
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
};

bool Passed(const Step& s) { return s.exchange.outcome.Succeeded(); }

// The reason phrase of a passed step ("OK"), the cause of a failed one.
std::string StatusText(const Step& s) {
  if (!Passed(s)) return CauseOf(s.exchange, false);
  std::string line = s.statusLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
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
  // The observer sees every exchange of this thread; the reports hold values unmasked, which
  // are masked here before anything is kept.
  const int watcher = AddExchangeWatcher(nullptr, [&steps](const KorHttpExchangeReport& r) {
    Step s;
    s.exchange = KeepExchange(r);
    s.url = KorTraceMask(r.url);
    s.statusLine = r.statusLine;
    s.micros = static_cast<long long>(r.elapsed.count());
    steps.push_back(std::move(s));
  });
  KorDQSustainabilityWebServicesUtilities& utilities = context.Utilities();  // the discovery, step by step
  const std::size_t discoverySteps = steps.size();
  std::vector<KorUnicodeString> metrics;
  utilities.GetCockpitMetrics(KorUnicodeString("-"), metrics);  // one more resource: the authorised context
  RemoveExchangeWatcher(watcher);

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
    human += std::string(ok ? "ok    " : "FAIL  ") + what + "  " + StatusText(s) + "  " + Milliseconds(s.micros) +
             (i < discoverySteps ? "" : "  (cockpits)") + "\n";
    if (!ok) human += "      " + AdviceFor(s.exchange, kDefaultAdvice) + "\n";
    json.BeginObject()
        .Key("method")
        .String(get ? "GET" : "POST")
        .Key("url")
        .String(s.url)
        .Key("status")
        .Number(static_cast<long long>(s.exchange.outcome.status))
        .Key("ok")
        .Bool(ok)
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
    std::size_t failedSteps = found ? 0 : 1;
    for (const Step& s : steps) failedSteps += Passed(s) ? 0 : 1;
    outcome.problems.push_back("kordq: doctor: " + std::to_string(failedSteps) + " of " +
                               std::to_string(steps.size() + 1) + " steps failed (see above)");
  }
  return outcome;
}

Outcome RunDoctor(Context& context, const Invocation&) { return Doctor(context); }

}  // namespace kordq_cli
