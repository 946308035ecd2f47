/*
 * Runs each kordq command against the KPI library and gathers what came of it in an Outcome: the
 * code, the answer, a text for people and the problem lines. A command usually notes
 * ExchangesEnded before its library call, so that a failure can be explained by the exchanges of
 * that call. Afterwards AddServiceErrors and CheckResult may still fail an outcome whose exchange
 * succeeded, and they run in that order because the second keeps quiet once something has failed.
 * One Utilities object, made on first use and owned by the Context, serves the commands. The Run
 * functions at the end adapt the parsed Invocation to these calls.
 */
#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>

#include "Causes.h"
#include "InputFiles.h"
#include "JsonWriter.h"
#include "KorCancellation.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityPollPolicy.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorHttpDiagnostics.h"
#include "KorOmxJsonArray.h"
#include "KorOmxJsonFormat.h"
#include "KorOmxJsonObject.h"
#include "KorTrace.h"
#include "QelSysTSGetArg.h"
#include "QelSysTenantData.h"
#include "Signals.h"

namespace kordq_cli {
namespace {

using Utilities = KorDQSustainabilityWebServicesUtilities;

KorUnicodeString Text(const std::string& s) { return KorUnicodeString(std::string_view(s)); }

// Every value that goes into a query or a form body: the library sends values as given.
// A library call that ran out of memory ends the command as kordq's own shortage does: its
// output would be a step read as empty, not a finding.
void ThrowIfOutOfMemory(KorHRESULT code) {
  // Other failure codes pass through, so callers that care must still test the code themselves.
  if (code == KOR_E_OUTOFMEMORY) throw std::bad_alloc();
}

// Percent-encodes one value. A shortage of memory throws here, so that a value cut short or left
// empty is not sent in its place.
KorUnicodeString Encode(const std::string& value) {
  KorUnicodeString encoded;
  ThrowIfOutOfMemory(KorDQSustainabilityToolbox::EncodeURI(Text(value), encoded));
  return encoded;
}

std::string StartupArgument(const char* name) {
  int position = 0;
  KorSysTSUnicodeString value;
  // The look-up's own result is not used: callers can only go by whether the returned text is
  // empty.
  QelSysTSGetArg(name, position, value);
  return value.Utf8();
}

// Changes ASCII letters only, whatever the locale; NotAResult uses it to compare a status in any
// letter case.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void AddServiceErrors(const KorUnicodeString& answer, Outcome& outcome) {
  // Each entry fails the command, even after a successful exchange, and adds a line after those
  // already there. An answer without error entries leaves the outcome as it was.
  for (const std::string& message : ServiceErrors(answer)) {
    outcome.failed = true;
    outcome.problems.push_back("kordq: the service reported an error: " +
                               (message.empty() ? std::string("(no message)") : message));
  }
}

// While it lives, a stop cancels the polling call under way instead of ending the process.
class CancellableCall {
 public:
  explicit CancellableCall(bool cancellable) : on_(cancellable) {
    if (on_) SetCancellation(&StopCancellation());
  }
  // Puts back null rather than an earlier cancellation, so two cancellable objects must not
  // overlap. It also runs when the call throws.
  ~CancellableCall() {
    if (on_) SetCancellation(nullptr);
  }
  CancellableCall(const CancellableCall&) = delete;
  CancellableCall& operator=(const CancellableCall&) = delete;

 private:
  bool on_;
};

// Why the last answer of a polled call is not a result, or nothing when it is one: the polling
// ends after a bounded number of exchanges (metrics, missing) or on a failed exchange (run), so
// the last answer may still be a "loading" or "queued" state, or what a proxy or a broken server
// sent instead of JSON. Such an answer must not pass for success.
std::optional<std::string> NotAResult(const KorUnicodeString& answer) {
  // Tested first, because an empty text would otherwise be reported as something that is not JSON.
  if (answer.IsEmpty()) return "the service's last answer was empty, so there is no result";
  KorOmxJsonObject object;
  if (object.LoadFromString(KorOmxUTF8String(answer)) < 0) {
    std::string start = answer.Utf8();
    // At most 40 bytes are quoted. If a two-byte character fills bytes 39 and 40, start[40] is a
    // continuation byte, so cut steps back to 39 and the whole character is left out. A text of 40
    // bytes or less is kept whole.
    std::size_t cut = std::min<std::size_t>(start.size(), 40);
    // Never inside a UTF-8 sequence.
    while (cut > 0 && cut < start.size() && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;
    start.resize(cut);
    return "the service's last answer is not a JSON object (it begins \"" + Printable(start) +
           "\"): check that the URL names the KPI service and not a proxy or login page";
  }
  // Only these two states mean unfinished; an object with any other status, or with none, passes
  // as a result here. Error entries are the business of AddServiceErrors.
  const std::string status = Lower(object.OptString("status").Utf8());
  if (status == "loading" || status == "queued") {
    return "the computation did not finish: the service's last answer still says \"" + status +
           "\"; try again later, or ask the service's administrators why it is slow";
  }
  return std::nullopt;
}

// Adds the one-line reason of NotAResult unless the command has already failed for a reason of
// its own (a failed exchange, an error entry), whose line says more.
void CheckResult(const KorUnicodeString& answer, Outcome& outcome) {
  if (outcome.failed) return;
  if (const auto why = NotAResult(answer)) {
    outcome.failed = true;
    outcome.problems.push_back("kordq: " + *why);
  }
}

// The KPI index URL as the processor calls use it: the controller may escape its slashes.
std::string UsedIndexUrl(const Utilities& utilities) {
  KorUnicodeString url = utilities.KPIIndexURL();
  // Removes every backslash, so "a\/b" becomes "a/b".
  url.ReplaceAll("\\", "");
  return url.Utf8();
}

const char* const kSeeReadme = " (see the session file format in README.md)";

// Runs either metrics call; the two differ only in the library method and in the three comparison
// values. The poll policy and the CancellableCall are both in place before the call, and both
// point to the same stop cancellation, so a signal ends the polling and comes back as a code.
Outcome Processor(Context& context, bool metricsOver, const ProcessorArgs& args) {
  Utilities& utilities = context.Utilities();
  const char* const processor = metricsOver ? "GetOskaMetricsOver" : "GetOskaMissing";
  Outcome outcome;
  Utilities::CallError error = Utilities::NoCallError;
  KorDQSustainabilityPollPolicy policy;
  if (context.Cancellable()) policy.cancellation = &StopCancellation();
  utilities.SetPollPolicy(policy);
  const CancellableCall cancellable(context.Cancellable());
  context.Out().BeginProgress(processor);
  // Taken just before the call, so that FailureTailSince cannot blame an exchange of an earlier
  // step.
  const std::size_t mark = ExchangesEnded();
  if (metricsOver) {
    outcome.code = utilities.CallGetOskaMetricsOverProcessor(
        Encode(args.domain), Encode(args.ids), Encode(args.metrics), Encode(args.compare), Encode(args.compareTo),
        Encode(args.tolerance), outcome.answer, error);
  } else {
    outcome.code = utilities.CallGetOskaMissingProcessor(Encode(args.domain), Encode(args.ids), Encode(args.metrics),
                                                         outcome.answer, error);
  }
  context.Out().EndProgress();
  outcome.callError = error == Utilities::MissingKPIIndexUrl ? "MissingKPIIndexUrl" : "NoCallError";
  // 1 is a successful exchange; 0 a failed one; negative: nothing was sent.
  outcome.failed = outcome.code <= 0;
  // A stopped call returns at once: its last answer is neither searched for service errors nor
  // judged as a result.
  if (outcome.code == KOR_E_CANCELLED) {
    outcome.problems.push_back("kordq: the " + std::string(processor) + " call was stopped (signal " +
                               std::to_string(StopSignal()) + ")");
    return outcome;
  }
  // Comes before the general failure because nothing was sent, so there is no exchange to draw a
  // cause from.
  if (error == Utilities::MissingKPIIndexUrl) {
    outcome.problems.push_back(std::string("kordq: no KPI index URL is known for this session, so nothing was sent: "
                                           "run 'kordq discover' and check the session's tenant and \"Url\" argument") +
                               kSeeReadme);
  } else if (outcome.failed) {
    // Also when the library raised its own error: that message does not say what went wrong.
    outcome.problems.push_back("kordq: the " + std::string(processor) + " call failed (code " + CodeText(outcome.code) +
                               ")" +
                               FailureTailSince(mark, "check that the KPI index service at " + UsedIndexUrl(utilities) +
                                                          " answers, then try again"));
  }
  // Service errors go first: CheckResult adds its line only to an outcome that has not failed, and
  // the service's own words say more.
  AddServiceErrors(outcome.answer, outcome);
  if (error != Utilities::MissingKPIIndexUrl) CheckResult(outcome.answer, outcome);
  return outcome;
}

}  // namespace

Context::~Context() = default;

// Creates the object at the first call and returns the same one afterwards, so what it holds
// carries over between calls. The Context keeps ownership; callers must not keep the reference
// beyond it.
KorDQSustainabilityWebServicesUtilities& Context::Utilities() {
  if (!utilities_) {
    utilities_.reset(new KorDQSustainabilityWebServicesUtilities());
    // Turns a null from new into the same exception that a throwing new would raise.
    if (!utilities_) throw std::bad_alloc();
  }
  return *utilities_;
}

// Collects what the session leads to, writes it all out, and only then decides whether discovery
// failed, so the values found are shown even on failure. The tests at the end run from the
// earliest missing step to the latest, and only the first that applies gives its reason: tenant,
// KPI index URL, a cloud tenant's server, forwarded host, then any failed exchange.
Outcome Discover(Context& context) {
  Utilities& utilities = context.Utilities();
  Outcome outcome;

  QelSysTenantData tenant;
  const bool haveTenant = QelSysGetCurrentTenantDataNoCAS(tenant) >= 0;
  KorUnicodeString host;
  // Without tenant data the look-up can only fail, and would report failed checks on the way.
  const std::size_t hostMark = ExchangesEnded();
  // Starts as a failure, so that haveHost stays false when the look-up is skipped.
  KorHRESULT hostCode = KOR_E_FAIL;
  if (haveTenant) ThrowIfOutOfMemory(hostCode = KorDQSustainabilityToolbox::GetForwardedHost(host));
  const bool haveHost = hostCode >= 0;
  KorUnicodeString contextLine;
  ThrowIfOutOfMemory(utilities.GetSecurityContext(contextLine));
  std::string securityContext = contextLine.Utf8();
  const std::string prefix = "SecurityContext: ";
  // The line comes with its header name, which the output leaves out. The next test needs it gone:
  // the whole line could never equal "..".
  if (securityContext.rfind(prefix, 0) == 0) securityContext.erase(0, prefix.size());
  if (securityContext == "..") securityContext.clear();  // no security parameters at all
  const std::string user = StartupArgument("User");
  // Only whether a ticket exists is kept. The mask stands for it in both outputs, so its text
  // reaches neither.
  const bool haveTicket = !StartupArgument("Tk").empty();

  const std::string tenantId = haveTenant ? tenant.TenantId.Utf8() : std::string();
  const std::string deployment = utilities.IsCloudTenant() ? "cloud" : "on premises";
  const std::string serverUrl = utilities.ResourceServerURL().Utf8();
  const std::string kpiIndexUrl = UsedIndexUrl(utilities);
  const std::string forwardedHost = haveHost ? host.Utf8() : std::string();
  const std::string ticket = haveTicket ? KorOmxJsonCredentialMask : "";

  // Some of these come from the services' answers: escaped, so that none can move the terminal.
  auto shown = [](const std::string& value) { return value.empty() ? std::string("(none)") : Printable(value); };
  // An empty value reads "(none)" here, while the JSON object below keeps it as an empty string.
  outcome.human = "tenant            " + shown(tenantId) + "\n" + "deployment        " + deployment + "\n" +
                  "server URL        " + shown(serverUrl) + "\n" + "KPI index URL     " + shown(kpiIndexUrl) + "\n" +
                  "forwarded host    " + shown(forwardedHost) + "\n" + "user              " + shown(user) + "\n" +
                  "security context  " + shown(securityContext) + "\n" + "start-up ticket   " + shown(ticket);
  KorOmxJsonObject answer;
  // The pairs refer to the strings above instead of copying them, so those must outlive the loop.
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"tenant", tenantId},
                                    {"deployment", deployment},
                                    {"serverUrl", serverUrl},
                                    {"kpiIndexUrl", kpiIndexUrl},
                                    {"forwardedHost", forwardedHost},
                                    {"user", user},
                                    {"securityContext", securityContext},
                                    {"ticket", ticket}}) {
    answer.PutString(name, Text(value));
  }
  outcome.answer = answer.ToString();

  if (!haveTenant) {
    // Set here because the steps above return no common code; each failing branch below sets its
    // own in the same way.
    outcome.code = KOR_E_FAIL;
    outcome.failed = true;
    outcome.problems.push_back(std::string("kordq: the session has no \"tenant\" member, so nothing can be found: add "
                                           "one") +
                               kSeeReadme);
  } else if (kpiIndexUrl.empty()) {
    outcome.code = KOR_E_FAIL;
    outcome.failed = true;
    // Looks at the whole process and not only since a mark. If no exchange failed, the general
    // advice is added only when the context has no errors of its own either.
    if (const std::optional<EndedExchange> first = FirstFailedExchange()) {
      // The first failed step is the one the others depended on.
      outcome.problems.push_back("kordq: discovery found no KPI index URL; its first failed step" +
                                 FailureTail(*first, "check the session's tenant URLs and its \"Url\" argument"));
    } else if (!context.Errors().Any()) {
      outcome.problems.push_back(std::string("kordq: discovery found no KPI index URL: check the session's tenant "
                                             "URLs and its \"Url\" argument, and that the services answer") +
                                 kSeeReadme);
    }
  } else if (utilities.IsCloudTenant() && serverUrl.empty()) {
    // A cloud tenant's server comes from the platform-instance lookup: empty, that step failed.
    outcome.code = KOR_E_FAIL;
    outcome.failed = true;
    // There may be no failed exchange at all, for instance when a successful answer held no usable
    // URL; the advice then stands alone.
    const std::optional<EndedExchange> first = FirstFailedExchange();
    outcome.problems.push_back(
        "kordq: the platform-instance lookup gave no server URL" +
        (first ? FailureTail(*first, "check the session's \"platformUrl\"")
               : std::string(": check the session's \"platformUrl\" and that the lookup answers")));
  } else if (!haveHost) {
    // Every session with a tenant has a controller, so its host: an empty one is a failed look-up.
    outcome.code = KOR_E_FAIL;
    outcome.failed = true;
    outcome.problems.push_back("kordq: the forwarded host (the controller's) could not be found" +
                               FailureTailSince(hostMark,
                                                "check the session's tenant URLs and its \"Url\" argument, "
                                                "and that the services answer"));
  } else if (const std::optional<EndedExchange> first = FirstFailedExchange()) {
    // Everything was found, yet a step failed on the way: what is shown may rest on a fallback.
    outcome.code = KOR_E_FAIL;
    // Nothing is missing in this branch, but the command still fails, so that scripts do not take
    // a possible fallback for a full discovery.
    outcome.failed = true;
    outcome.problems.push_back("kordq: a discovery step failed" +
                               FailureTail(*first, "check the session's tenant URLs and its \"Url\" argument"));
  }
  return outcome;
}

Outcome Metrics(Context& context, const ProcessorArgs& args) { return Processor(context, true, args); }

Outcome Missing(Context& context, const ProcessorArgs& args) { return Processor(context, false, args); }

// Posts the fields to a named processor and polls for its result through the recurrent-call
// client. It first asks the connector for the endpoint and sends nothing when there is none.
// Otherwise it bounds the polling by time, by failures in a row and by the stop signal, then turns
// the code, the last exchange and the last answer into one outcome.
Outcome Run(Context& context, const std::string& processor,
            const std::vector<std::pair<std::string, std::string>>& fields, int timeoutSeconds) {
  Outcome outcome;
  // The three holders let go of their objects on every way out of the function, the throw below
  // included.
  const KorOwned<KorDQSustainabilityWebserviceRCClient> client(new KorDQSustainabilityWebserviceRCClient());
  const KorOwned<KorDQSustainabilityRequestPayload> payload(new KorDQSustainabilityRequestPayload());
  const KorOwned<KorDQSustainabilityWebserviceResult> result(new KorDQSustainabilityWebserviceResult());
  if (!client || !payload || !result) throw std::bad_alloc();
  // Only the values are encoded; ParseField has already limited the names to characters that can
  // stand in a form as they are.
  for (const auto& [name, value] : fields) payload->SetElement(name, Encode(value).Utf8());

  KorUnicodeString endpoint;
  KorDQSustainabilityConnector* connector = nullptr;
  // If no connector is to be had, endpoint stays empty and the branch below reports it.
  if (client->GetConnector(connector) >= 0 && connector) connector->GetCoreWebServiceEndPoint(endpoint);

  if (endpoint.IsEmpty()) {
    // The client would post nowhere and still wait its 5 seconds: say so at once instead.
    outcome.code = KOR_E_UNEXPECTED;
    outcome.failed = true;
    outcome.problems.push_back(std::string("kordq: no KPI client web service is known for this session, so nothing was "
                                           "sent: check the session's tenant and \"Url\" argument") +
                               kSeeReadme);
  } else {
    // Without bounds the client polls for as long as the server says "loading", and on through
    // failed exchanges as long as the last good answer said so.
    KorDQSustainabilityPollPolicy policy;
    // A --timeout of 0 becomes a zero duration, which the command's help gives as no limit.
    policy.deadline = std::chrono::seconds(timeoutSeconds);
    policy.maxConsecutiveFailures = kRunMaxConsecutiveFailures;
    if (context.Cancellable()) policy.cancellation = &StopCancellation();
    client->SetPollPolicy(policy);
    const CancellableCall cancellable(context.Cancellable());
    context.Out().BeginProgress("run " + processor);
    // Lent for the call; the references stay with the holders.
    KorDQSustainabilityRequestPayload* sentPayload = payload.get();
    KorDQSustainabilityWebserviceResult* gotResult = result.get();
    const std::size_t mark = ExchangesEnded();
    outcome.code = client->SendRequest(Text(processor), sentPayload, gotResult);
    context.Out().EndProgress();
    // Read whatever the code says, since a failed call may still have left an answer worth showing
    // or searching for errors.
    outcome.answer = result->GetResult();
    const std::optional<EndedExchange> last = LastExchangeSince(mark);
    // The code alone does not settle it: the call also counts as failed when the last exchange
    // since the mark did not succeed. If no exchange ended since then, last is empty and only the
    // code decides.
    outcome.failed = outcome.code < 0 || (last && !last->outcome.Succeeded());
    // A stop and a deadline are told apart first, because their cause is not in any exchange; the
    // general branch would send the reader to check the service instead.
    if (outcome.code == KOR_E_CANCELLED) {
      outcome.problems.push_back("kordq: the recurrent call of " + processor + " was stopped (signal " +
                                 std::to_string(StopSignal()) + ")");
    } else if (outcome.code == KOR_E_DEADLINE) {
      outcome.problems.push_back("kordq: the recurrent call of " + processor + " gave no result within " +
                                 std::to_string(timeoutSeconds) + " s (--timeout): try again later, or allow it " +
                                 "longer with --timeout SECONDS (0 for no limit)");
    } else if (outcome.failed) {
      const std::string otherwise =
          "check that the KPI client web service at " + endpoint.Utf8() + " is reachable, then try again";
      // FailureTail is empty for a successful exchange, so a failure known only by its code gets
      // the general advice directly.
      outcome.problems.push_back(
          "kordq: the recurrent call of " + processor + " failed (code " + CodeText(outcome.code) + ")" +
          (last && !last->outcome.Succeeded() ? FailureTail(*last, otherwise) : ": " + otherwise));
    }
    // Also runs after a stop or a deadline, unlike in Processor. CheckResult adds nothing in those
    // cases when the code has already failed the outcome.
    AddServiceErrors(outcome.answer, outcome);
    CheckResult(outcome.answer, outcome);
  }
  return outcome;
}

// The cockpit names the server lists, read again from the authorised context: the library's
// lookup gives an empty list both for a cockpit without metrics and for a name it does not know.
// Nothing when the names cannot be read.
static std::optional<std::vector<std::string>> CockpitNames(Utilities& utilities) {
  // Reads the names with a request of its own. Both the security context and the server URL are
  // needed for it, and without either one no request is made.
  KorUnicodeString contextLine, serverUrl, answer;
  if (utilities.GetSecurityContext(contextLine) < 0 || contextLine.IsEmpty()) return std::nullopt;
  if (utilities.GetServerURL(serverUrl) < 0 || serverUrl.IsEmpty()) return std::nullopt;
  serverUrl += "/resources/Ardentis/security/getAuthorizedContext";
  // Only a positive code is a successful exchange; zero and negative codes both leave the names
  // unknown.
  if (utilities.CallWebservice(serverUrl, Utilities::GET, contextLine, KorUnicodeString(), KorUnicodeString(),
                               answer) <= 0) {
    return std::nullopt;
  }
  KorOmxJsonObject object;
  // A missing "cockpits" member means the names are unknown, whereas an empty array gives an empty
  // list, a server without cockpits. Cockpit reports the two differently.
  if (object.LoadFromString(KorOmxUTF8String(answer)) < 0 || !object.Has("cockpits")) return std::nullopt;
  const KorOmxJsonArray cockpits = object.OptJsonArray("cockpits");
  std::vector<std::string> names;
  // The library's arrays count from 1, so the last index is Length() itself. Entries that are not
  // objects are passed over.
  for (int i = 1; i <= cockpits.Length(); ++i) {
    KorOmxJsonObject cockpit;
    if (cockpits.GetJsonObject(i, cockpit) >= 0) names.push_back(cockpit.OptString("name").Utf8());
  }
  return names;
}

// Lists a cockpit's metrics, one a line for people and as an array for JSON. An empty list needs a
// second request to explain it: a name the server does not list fails, names that cannot be read
// fail too, and a known cockpit without metrics is a success with a note.
Outcome Cockpit(Context& context, const std::string& name) {
  Utilities& utilities = context.Utilities();
  Outcome outcome;
  std::vector<KorUnicodeString> metrics;
  const std::size_t mark = ExchangesEnded();
  outcome.code = utilities.GetCockpitMetrics(Text(name), metrics);
  outcome.failed = outcome.code < 0;
  if (outcome.failed) {
    outcome.problems.push_back("kordq: the cockpits could not be read from the PLM server" +
                               FailureTailSince(mark,
                                                "check the session's \"Url\" argument and security context, "
                                                "and that the server answers"));
    return outcome;
  }
  std::string human;
  KorOmxJsonArray array;
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    // The line feed goes between names, so the text neither starts nor ends with one.
    if (i) human += '\n';
    human += Printable(metrics[i].Utf8());  // one name a line, whatever the server sent
    array.PutString(metrics[i]);
  }
  outcome.answer = array.ToString();
  outcome.human = human;
  if (metrics.empty()) {
    // A new mark, so that a failure while reading the names is not mixed up with the metrics
    // look-up, which succeeded.
    const std::size_t namesMark = ExchangesEnded();
    const auto names = CockpitNames(utilities);
    // Compared byte for byte, so a difference in letter case alone makes the name unknown.
    if (names && std::find(names->begin(), names->end(), name) == names->end()) {
      std::string known;
      // Two cockpits A and B are listed as "A", "B", quotes included, which makes stray blanks in
      // a name visible.
      for (const std::string& n : *names) known += (known.empty() ? "" : ", ") + ("\"" + n + "\"");
      outcome.failed = true;
      outcome.problems.push_back("kordq: the server knows no cockpit named \"" + name +
                                 "\" (names are compared "
                                 "exactly); its cockpits are " +
                                 (known.empty() ? std::string("none") : known));
    } else if (!names) {
      outcome.failed = true;
      outcome.problems.push_back("kordq: cockpit \"" + name +
                                 "\" lists no metrics, and the server's cockpit names "
                                 "could not be read to tell whether it knows that name" +
                                 FailureTailSince(namesMark, ""));
    } else if (!context.Out().Json()) {
      // The outcome is not failed here, and the note is left out under --json, where the empty
      // array already says it.
      outcome.problems.push_back("kordq: cockpit \"" + name + "\" lists no metrics");
    }
  }
  return outcome;
}

Outcome Formulas(Context& context, const std::string& query) {
  Utilities& utilities = context.Utilities();
  Outcome outcome;
  // The library glues the query to the resource path: give it its separator.
  std::string glued = query;
  // "name=carbon" becomes "?name=carbon"; a query that starts with "?" or "/" goes as given, and
  // an empty one stays empty.
  if (!glued.empty() && glued.front() != '?' && glued.front() != '/') glued.insert(0, "?");
  const std::size_t mark = ExchangesEnded();
  outcome.code = utilities.CallFetchFormulaKPIAndROWebservice(Text(glued), outcome.answer);
  // Zero and negative codes both fail, but they get different lines: below zero nothing was sent,
  // so only zero has an exchange to explain.
  outcome.failed = outcome.code <= 0;
  if (outcome.code < 0) {
    outcome.problems.push_back(std::string("kordq: the formula request was not sent: the session gives no \"Url\" "
                                           "argument or no security context") +
                               kSeeReadme);
  } else if (outcome.code == 0) {
    outcome.problems.push_back("kordq: the formula request failed" +
                               FailureTailSince(mark, "check the query and that the server answers"));
  }
  AddServiceErrors(outcome.answer, outcome);
  return outcome;
}

// Looks up the keys behind a display text and returns them in three forms: the library's own text
// as a quoted JSON string in answer, one key a line in human, and an array in jsonAnswer. An
// unknown text and names that could not be read share a failing code, and the cache tells them
// apart.
Outcome MetricKey(Context& context, const std::string& displayText) {
  Utilities& utilities = context.Utilities();
  Outcome outcome;
  KorUnicodeString unused, result;
  std::optional<KorOmxJsonObject> cache;
  const std::size_t mark = ExchangesEnded();
  outcome.code = utilities.GetMetricNLS(unused, Text(displayText), result, cache);
  outcome.failed = outcome.code < 0;
  if (outcome.failed) {
    // A cache that was filled in but holds nothing means that the names could not be read. In any
    // other case the text itself was not found.
    if (cache && cache->IsEmpty()) {
      outcome.problems.push_back(
          "kordq: the metric display names could not be read from the PLM server" +
          FailureTailSince(mark, "check the session's \"Url\" argument and that the server answers"));
    } else {
      outcome.problems.push_back("kordq: no metric has the display text \"" + displayText +
                                 "\": check the spelling (texts are compared exactly, letter case included)");
    }
    return outcome;
  }
  outcome.answer = KorOmxJsonQuote(result);
  // Several keys come as one text "[k1,k2]": one key a line for people, as cockpit lists its
  // metrics, and always an array for JSON readers, whatever the count.
  const std::string keys = result.Utf8();
  // A view into keys, which must stay alive and unchanged until the loop is done.
  std::string_view list = keys;
  // "[k1,k2]" becomes "k1,k2". The size test comes first so that a lone "[" is not taken for both
  // brackets and size - 2 cannot wrap around.
  if (list.size() >= 2 && list.front() == '[' && list.back() == ']') list = list.substr(1, list.size() - 2);
  std::string human, array;
  JsonWriter json(array);
  json.BeginArray();
  // For "k1,k2" the first turn finds the comma at 2, takes "k1" and sets begin to 3; the second
  // finds none, takes "k2" and stops. A text without a comma gives exactly one key.
  for (std::size_t begin = 0;;) {
    const std::size_t comma = list.find(',', begin);
    const std::string_view key =
        list.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    json.String(key);
    // begin is 0 only on the first turn, so this puts a line feed before each later key.
    human += (begin == 0 ? "" : "\n") + Printable(std::string(key));
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  json.EndArray();
  outcome.human = human;
  outcome.jsonAnswer = array;
  return outcome;
}

// Explains the errors of a saved answer. The file is read and parsed before the Utilities are
// asked for, so a bad file is reported without them. Each error entry is then paired with its
// dictionary text, both for people and as a JSON array.
Outcome ErrorMessage(Context& context, const std::string& file) {
  Outcome outcome;
  std::string bytes;
  KorHRESULT rc = ReadWholeFile(file, bytes);
  if (rc < 0) {
    outcome.code = rc;
    outcome.failed = true;
    outcome.problems.push_back("kordq: cannot read the answer file " + file + " (code " + CodeText(rc) +
                               "): check the path");
    // An unreadable file counts as a usage error; a file that can be read but holds no JSON
    // object, below, does not.
    outcome.usage = true;
    return outcome;
  }

  const KorUnicodeString text = Text(bytes);
  // Parsed only to find out whether the text is an object; the entries come from the result object
  // made from the same text below.
  KorOmxJsonObject probe;
  rc = probe.LoadFromString(KorOmxUTF8String(text));
  if (rc < 0) {
    outcome.code = rc;
    outcome.failed = true;
    outcome.problems.push_back("kordq: " + file +
                               " does not hold a JSON object: give an answer saved from a KPI "
                               "service (for instance with 'kordq call URL > FILE')");
    return outcome;
  }

  Utilities& utilities = context.Utilities();
  const KorOwned<KorDQSustainabilityWebserviceResult> result(new KorDQSustainabilityWebserviceResult(text));
  if (!result) throw std::bad_alloc();
  std::vector<KorOmxJsonObject> entries;
  result->GetErrors(entries);  // its code says only that the text was an object

  const KorOmxJsonObject& dictionary = utilities.ErrorDictionary();
  std::string human, array;
  JsonWriter json(array);
  json.BeginArray();
  // Also tells, after the loop, whether any entry was accepted: it stays true when the list is
  // empty or every entry was skipped.
  bool first = true;
  for (const KorOmxJsonObject& entry : entries) {
    KorUnicodeString message;
    if (utilities.GetErrorMessageFromDico(entry, message) < 0) continue;  // not an error entry
    // An entry may name its dictionary key in "code"; otherwise the message may be the key.
    KorUnicodeString key = entry.OptString("code");
    if (key.IsEmpty()) key = message;
    KorUnicodeString explained;
    // An empty key is never looked up, so an entry with neither code nor message counts as
    // unknown.
    const bool known = !key.IsEmpty() && dictionary.GetString(key, explained) >= 0;
    if (!first) human += '\n';
    first = false;
    human += message.Utf8();
    // A message M with the dictionary text D reads "M: D"; without a message only D is written,
    // with no leading colon.
    if (known) human += (message.IsEmpty() ? "" : ": ") + explained.Utf8();
    // The "dictionary" member is written for every entry, as null when the key is unknown, so
    // readers find the same shape each time.
    json.BeginObject().Key("message").String(message.Utf8()).Key("dictionary");
    if (known) {
      json.String(explained.Utf8());
    } else {
      json.Null();
    }
    json.EndObject();
  }
  json.EndArray();
  // The code reports that the file was processed; finding no error entry is told through failed
  // below.
  outcome.code = KOR_S_OK;
  outcome.answer = Text(array);
  outcome.human = human;
  if (first) {
    outcome.failed = true;
    outcome.problems.push_back("kordq: " + file +
                               " holds no error entry (an \"errors\" array or an \"error\" object "
                               "whose \"type\" is error), so there is nothing to explain");
  }
  return outcome;
}

// Sends one request to any URL. A null post means GET, while a pointer to an empty string is still
// a POST with an empty body.
Outcome Call(Context& context, const std::string& url, const std::string* post,
             const std::vector<std::string>& headers) {
  Utilities& utilities = context.Utilities();
  Outcome outcome;
  KorUnicodeString firstLine;  // empty: the library puts the security context there
  std::string header;
  for (const std::string& line : headers) {
    // Sorts the lines into their two places whatever their order. A second line of the same kind
    // would replace the first, which is why CheckCallHeaders allows only one of each.
    if (NamesSecurityContext(line)) {
      firstLine = Text(line);
    } else {
      header = line;
    }
  }
  const Utilities::RequestMode mode = post ? Utilities::POST : Utilities::GET;
  const std::size_t mark = ExchangesEnded();
  outcome.code = utilities.CallWebservice(Text(url), mode, firstLine, Text(header),
                                          post ? Text(*post) : KorUnicodeString(), outcome.answer);
  outcome.failed = outcome.code <= 0;
  if (outcome.failed) {
    const std::optional<EndedExchange> last = LastExchangeSince(mark);
    // The URL is left out of the tail because the line below already names it. The other text
    // covers a failure for which no failed exchange was kept.
    const std::string tail = last && !last->outcome.Succeeded() ? FailureTail(*last, "check the URL", false)
                                                                : ": no answer with HTTP status 200: check the URL";
    // The query is cut off before masking, so parameter values do not appear in the message; a URL
    // without "?" is kept whole, since substr takes npos as the end.
    outcome.problems.push_back("kordq: the request to " + Printable(KorTraceMask(url.substr(0, url.find('?')))) +
                               " failed" + tail + "; the answer, if any, is on standard output");
  }
  // Runs after a failure too, since a refused request can still carry error entries in its answer.
  AddServiceErrors(outcome.answer, outcome);
  return outcome;
}

// These wrappers give all the runners the one signature that the command table asks for, each
// picking the fields its command has filled.
Outcome RunDiscover(Context& context, const Invocation&) { return Discover(context); }
Outcome RunMetrics(Context& context, const Invocation& inv) { return Metrics(context, inv.processorArgs); }
Outcome RunMissing(Context& context, const Invocation& inv) { return Missing(context, inv.processorArgs); }
Outcome RunRun(Context& context, const Invocation& inv) {
  return Run(context, inv.processor, inv.fields, inv.timeoutSeconds);
}
Outcome RunCockpit(Context& context, const Invocation& inv) { return Cockpit(context, inv.name); }
Outcome RunFormulas(Context& context, const Invocation& inv) { return Formulas(context, inv.name); }
Outcome RunMetricKey(Context& context, const Invocation& inv) { return MetricKey(context, inv.name); }
Outcome RunErrorMessage(Context& context, const Invocation& inv) { return ErrorMessage(context, inv.name); }
Outcome RunCall(Context& context, const Invocation& inv) {
  // The pointer leads into inv, so it is good for the length of this call; null selects GET.
  return Call(context, inv.name, inv.post ? &inv.postData : nullptr, inv.headers);
}

}  // namespace kordq_cli
