#include "Doctor.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Exchanges.h"
#include "JsonWriter.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorHttpDiagnostics.h"
#include "KorOmxJsonFormat.h"
#include "KorTrace.h"

namespace kordq_cli {
namespace {

struct Step {
  bool get = false;
  std::string url;
  int status = 0;
  std::string statusLine;
  std::string cause;  // empty when an answer came
  long long micros = 0;
};

bool Passed(const Step& s) { return s.cause.empty() && (s.status == 0 || s.status == 200); }

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// What to look at for a failed step, from what the transport said.
std::string Advice(const Step& s) {
  const std::string cause = Lower(s.cause);
  if (!s.cause.empty()) {
    if (cause.find("tls") != std::string::npos || cause.find("certificate") != std::string::npos ||
        cause.find("ssl") != std::string::npos) {
      return "check the CA file (the session's \"http\": {\"caFile\": ...}) and the server's certificate";
    }
    if (cause.find("resolve") != std::string::npos || cause.find("refused") != std::string::npos ||
        cause.find("time-out") != std::string::npos || cause.find("proxy") != std::string::npos) {
      return "check that the service runs at that address, the session's tenant URLs and \"Url\" argument, and the "
             "proxy variables (http_proxy, https_proxy, no_proxy)";
    }
    return "check the session's tenant URLs and \"Url\" argument";
  }
  if (s.status == 401 || s.status == 403) return "check the session's \"security\" member and its tickets";
  if (s.status == 404) return "check the session's tenant URLs and \"Url\" argument: the server has no such resource";
  if (s.status >= 500) return "the service failed: ask its administrators, then try again";
  return "check the session's tenant URLs and \"Url\" argument";
}

std::string StatusText(const Step& s) {
  if (!s.cause.empty()) return s.cause;
  std::string line = s.statusLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const std::size_t blank = line.find(' ');
  if (blank != std::string::npos) return line.substr(blank + 1);
  return std::to_string(s.status);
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
    s.get = r.get;
    s.url = KorTraceMask(r.url);
    s.status = r.status;
    s.statusLine = r.statusLine;
    s.cause = r.code < 0 ? (r.cause.empty() ? std::string("the exchange failed") : r.cause) : std::string();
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
    const std::string what = std::string(s.get ? "GET " : "POST ") + s.url;
    human += std::string(ok ? "ok    " : "FAIL  ") + what + "  " + StatusText(s) + "  " + Milliseconds(s.micros) +
             (i < discoverySteps ? "" : "  (cockpits)") + "\n";
    if (!ok) human += "      " + Advice(s) + "\n";
    json.BeginObject()
        .Key("method")
        .String(s.get ? "GET" : "POST")
        .Key("url")
        .String(s.url)
        .Key("status")
        .Number(static_cast<long long>(s.status))
        .Key("ok")
        .Bool(ok)
        .Key("cause")
        .String(s.cause)
        .Key("ms")
        .Number(static_cast<double>(s.micros) / 1000.0)
        .EndObject();
  }
  json.EndArray();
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
