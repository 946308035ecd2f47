// The library's allocation-failure driver: runs one public operation of the library against the
// scripted transport, with the N-th allocation of the operation failing (the interposer
// kordq_alloc_fail.so, preloaded, counts every allocation of the process).
//
//   alloc_sweep_library --list        the operation names, one a line
//   alloc_sweep_library --count OP    runs OP without a fault; prints its number of allocations
//   alloc_sweep_library OP N          set-up, OP with its N-th allocation failing, then its result
//                                     code and outputs on standard output
//
// Exit status: 0 when OP reported success, 1 when it reported a failure with its outputs as a
// failed call leaves them, 2 for a usage error, 3 when a contract was broken (an exception left
// OP, a failed call changed an output it must leave alone, or a component outlived the objects
// of OP). scripts/alloc-sweep-library compares the output of each success with the unfaulted
// run's.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "KorBaseUnknown.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityErrorsManager.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityTrace.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceNRCClient.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorGetNlsString.h"
#include "KorOmxJsonObject.h"
#include "KorOmxUTF8String.h"
#include "KorPlatformTesting.h"
#include "internal/KorDQSustainabilityPolling.h"

namespace {

namespace kt = KorPlatformTesting;
using Toolbox = KorDQSustainabilityToolbox;
using Utilities = KorDQSustainabilityWebServicesUtilities;

// Scripted services answer below this base; nothing is sent to it.
const std::string kBase = "http://127.0.0.1:1";

// ---------------------------------------------------------------------------------------------
// The interposer's controls, found at run time.

struct Sweep {
  // Sets the count back to zero and arms the N-th allocation from that point. An argument of 0
  // arms nothing, which is how a --count run goes through the same path without a failure.
  void (*start)(long long) = nullptr;
  // Disarms the failure and returns how many allocations were made since start. It does not tell
  // whether the armed one was reached.
  long long (*stop)() = nullptr;
  // Both controls are needed, so finding just one counts as finding none. main checks this before
  // it uses either pointer, since a name dlsym did not find leaves a null one.
  bool Found() const { return start && stop; }
};

// RTLD_DEFAULT searches the libraries already loaded into the process, a preloaded one among them.
// The lookup at run time means the driver links and can print its list without the interposer.
Sweep FindSweep() {
  Sweep s;
  s.start = reinterpret_cast<void (*)(long long)>(dlsym(RTLD_DEFAULT, "KorAllocSweepStart"));
  s.stop = reinterpret_cast<long long (*)()>(dlsym(RTLD_DEFAULT, "KorAllocSweepStop"));
  return s;
}

// ---------------------------------------------------------------------------------------------
// The session and the services.

std::string Session(const std::string& tenant) {
  // The raw string pieces close and reopen around each inserted value, so the quotes next to the
  // plus signs belong to the JSON. The tenant goes in twice, as tenant.id and as args.tenant, and
  // both come from the one argument so that they agree. Nothing is escaped: a tenant with a quote
  // or a backslash would break the JSON.
  return R"({"tenant":{"id":")" + tenant + R"(","platformUrl":")" + kBase + R"(/platform","tavrelUrl":")" + kBase +
         R"(/quenda","ardentisUrl":")" + kBase + R"(/Ardentis","loginServiceUrl":")" + kBase +
         R"(/keyhall"},"args":{"User":"jdoe","Tk":"TK-1","Url":")" + kBase + R"(/quenda","tenant":")" + tenant +
         R"("},"security":["jdoe","CompanyA","CommonSpace","ctx::KPIEngineer"],)" +
         R"("loginTicketAuth":{"ticket":"LT-T","second":"S2","code":0}})";
}

// URLs the operations are given, made before any counted stretch.
const KorUnicodeString kPlainUrl((kBase + "/plain").c_str());
// Serve hands out a ticket for URLs that contain "/keyhall/login". This URL as it stands would get
// the 404 answer.
const KorUnicodeString kLoginUrl((kBase + "/keyhall").c_str());
// Holds the path that Serve tests for the preferences answer, so a request to it as it stands gets
// the list with ZandorControllerURL.
const KorUnicodeString kPreferencesUrl((kBase + "/quenda/webapps/KPIs/assets/AdminPreferences.json").c_str());

// A message longer than a string keeps without memory of its own.
const KorUnicodeString kMessage("The computation of the metrics failed on the server");

// Matches the part anywhere in the text, with case significant. For a URL that includes the query,
// not just the path.
bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// POSTs to a polled service so far in this operation: the first answer says "loading", the
// later ones are complete.
int polls = 0;
// The field names of each body posted to the recurrent-call endpoint (values hold fresh ids).
std::vector<std::string> postedFields;

// Reduces a form body to its sorted field names, each followed by a comma: "b=2&a=1" gives "a,b,".
// Two bodies with the same fields therefore compare equal whatever their values or order. A
// repeated field stays repeated.
std::string FieldNames(const std::string& body) {
  std::vector<std::string> names;
  // The test is <= so that an empty body, or the end after a trailing '&', still yields one empty
  // name. The loop ends because the last pair sets end to the size and from to one past it.
  for (std::size_t from = 0; from <= body.size();) {
    std::size_t end = body.find('&', from);
    // Without this, end + 1 would wrap from npos to 0 and the loop would start over for ever.
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(from, end - from);
    // A pair with no '=' keeps its whole text as the name, since find then returns npos and substr
    // takes everything.
    names.push_back(pair.substr(0, pair.find('=')));
    from = end + 1;
  }
  // Sorting removes the order of the fields from the comparison, so only the set of names that was
  // sent matters.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + ",";
  return out;
}

// The tests run from top to bottom and the first match wins, so a new path that contains an
// earlier one must go above it. The function runs inside the counted stretch: the strings it
// builds are counted too, and one of them can be the allocation that fails, in which case the
// exception passes out through the scripted transport.
kt::ScriptedAnswer Serve(const kt::SentRequest& r) {
  kt::ScriptedAnswer a;
  const std::string& u = r.url;
  if (Has(u, "/platform/api/v1/platform/instance")) {
    a.body = R"({"ACME":{"Ardentis":{"url":")" + kBase + R"(/Ardentis"}}})";
  } else if (Has(u, "/webapps/KPIs/assets/AdminPreferences.json")) {
    // The wanted preference comes second on purpose of the data: code that took the first entry's
    // value would return "x" instead of the controller URL.
    a.body = R"({"preferences":[{"name":"Other","value":"x"},{"name":"ZandorControllerURL","value":")" + kBase +
             R"(/zc"}]})";
  } else if (Has(u, "/Core/KPICoreWebService")) {
    a.body = R"({"serverName":"http:\/\/127.0.0.1:1\/srv"})";
  } else if (Has(u, "KPIMessengeHelperNLS_en.json")) {
    // The key E1 is also used by the set-up of Utilities.GetErrorMessageFromDico, which takes that
    // entry out of the dictionary. Renaming it here would leave that operation without its input.
    a.body = R"({"E1":{"type":"error","message":"first"},"E2":{"type":"info","message":"second"}})";
  } else if (Has(u, "KPIMetricNLS_en.json")) {
    // Two keys, ap and ap2, carry the same text "Acidification", the text that
    // Utilities.GetMetricNLS passes in. A search by text therefore meets two candidates, and its
    // choice shows in the printed output.
    a.body = R"({"gwp":"Global warming","ap":"Acidification","ap2":"Acidification","odp":"Ozone"})";
  } else if (Has(u, "getAuthorizedContext")) {
    // Utilities.GetCockpitMetrics asks for "Climate". The second cockpit has a different metric,
    // wu, so taking metrics from the wrong cockpit would show in the output.
    a.body = R"({"cockpits":[{"name":"Climate","leaveKpis":["gwp","ap"]},{"name":"Water","leaveKpis":["wu"]}]})";
  } else if (Has(u, "fetchFormulaKPIAndRO")) {
    a.body = R"({"kpis":["gwp","ap"],"ros":[]})";
  } else if (Has(u, "/keyhall/login")) {
    a.body = R"({"lt":"LT-42"})";
  } else if (Has(u, "/KPIClientWebService") || Has(u, "/morvakpi/Index")) {
    // Both endpoints share the polled answers below, but only the bodies of the first are
    // recorded. If building the names throws here, polls has not moved yet, so the next request
    // still gets the "loading" answer.
    if (Has(u, "/KPIClientWebService")) postedFields.push_back(FieldNames(r.postData));
    // The answers run "loading", then "done" for each later request, counted from main's reset and
    // over both endpoints together. polls advances before the text is assigned, so if that
    // assignment runs out of memory the next request already gets "done".
    a.body = polls++ == 0 ? R"({"status":"loading","serverName":"http://localhost"})"
                          : R"({"status":"done","value":"42","unit":"kg"})";
  } else if (Has(u, "/plain")) {
    a.body = "plain answer";
  } else {
    // An unknown URL is an answer with status 404, not a transport failure, because transportError
    // keeps its default of KOR_S_OK.
    a.status = 404;
    a.body = "not found";
  }
  return a;
}

// ---------------------------------------------------------------------------------------------
// Operations.

// What one operation gave: whether it reported success, its code and outputs as printed, and,
// for a failed call, what its outputs must then read (unset: not checked).
struct Outcome {
  // Decides the exit status: true gives 0, false gives 1, unless a broken contract turns it into
  // 3.
  bool ok = false;
  std::string code;
  std::string outputs;
  // Unset and empty mean different things: unset skips the check, while an empty string demands
  // that a failed call left its outputs empty.
  std::optional<std::string> outputsOnFailure;
};

// Prints in decimal, so a negative result code keeps its minus sign. The buffer has room for a
// 64-bit long, which needs at most 20 characters and the ending zero.
std::string Code(long rc) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", rc);
  return text;
}

std::string S(const KorUnicodeString& s) { return s.Utf8(); }

// An operation: set-up before the counted stretch (`prepare`), the operation itself (`run`,
// counted and faulted), and what it gave (`report`, after the stretch). Objects made in any of
// them are held by the operation's state and released before the component count is read.
struct Op {
  // The tenant id that main puts into the session before prepare runs. Operations for the other
  // kind of installation pass "OnPremise" instead.
  const char* session = "Acme";
  // May be null when an operation needs no set-up; main tests it before the call, since calling an
  // empty std::function throws.
  std::function<void()> prepare;
  // Must be set: main calls it without a test. Everything in it is counted, including temporaries
  // made from string literals for the arguments, so work that should not be failed belongs in
  // prepare.
  std::function<void()> run;
  // Called after a failed run as well, so it has to cope with holders that are still null. It is
  // skipped when an exception left run and when only counting.
  std::function<Outcome()> report;
};

// The state of the operation that runs; reset before the component count.
struct State {
  KorOwned<Utilities> utilities;
  KorOwned<KorDQSustainabilityConnector> connector;
  KorOwned<KorDQSustainabilityRequestHeaders> headers;
  KorOwned<KorDQSustainabilityRequestPayload> payload;
  KorOwned<KorDQSustainabilityWebserviceResult> result;
  KorOwned<KorDQSustainabilityAsyncTaskCB> callback;
  KorOwned<KorDQSustainabilityWebserviceRCClient> rc;
  KorOwned<KorDQSustainabilityWebserviceNRCClient> nrc;
  // The second set holds the targets of the copy and assign operations, so that source and target
  // can be compared afterwards.
  KorOwned<KorDQSustainabilityRequestHeaders> headers2;
  KorOwned<KorDQSustainabilityConnector> connector2;
  KorOwned<KorDQSustainabilityRequestPayload> payload2;
  KorOwned<KorDQSustainabilityWebserviceResult> result2;
  KorOwned<KorDQSustainabilityWebserviceRCClient> rc2;
  KorOwned<KorDQSustainabilityWebserviceNRCClient> nrc2;
  std::unique_ptr<KorDQSustainabilityErrorsManager> error;
  std::unique_ptr<KorDQSustainabilityErrorsManager> error2;
  // A plain pointer whose reference this state must give back by hand. Release does so; replacing
  // the state without it would lose the object.
  KorQuilError* clone = nullptr;
  // The outputs start as "kept" so that a failed call which cleared or overwrote one can be told
  // from a call that left it alone. The value in c exists before the counted stretch, so an
  // operation can move it into place instead of building it there.
  KorUnicodeString a = "kept", b = "kept", c = "Accept:text/plain";
  std::string na = "kept";
  // Joined prints this starting list as "[kept]", the text that Utilities.GetCockpitMetrics must
  // still show after a failure.
  std::vector<KorUnicodeString> list{KorUnicodeString("kept")};
  std::vector<KorOmxJsonObject> errors;
  // Starts unset, so the operation that passes it begins with nothing cached.
  std::optional<KorOmxJsonObject> cache;
  KorOmxJsonObject entry;
  // A marker like "kept": a call that never writes its error output is reported with 7.
  Utilities::CallError callError = Utilities::CallError(7);
  KorOmxArray<KorUnicodeString> lines;
  // Holds whatever the operation returned. Some calls report success as zero or more, others as
  // exactly 1, so each report applies its own test.
  long code = 0;
  bool flag = false;
  KorDQSustainabilityPollPolicy policy;

  void Release() {
    // The clone goes first, because the assignment that follows overwrites the pointer. That
    // assignment then drops the other objects by replacing every member with a fresh one, which
    // must happen before the live components are counted.
    if (clone) clone->Release();
    clone = nullptr;
    *this = State();
  }
};
// One process runs one operation, so a single global state serves them all and the lambdas need no
// captures. It is built before main, which keeps its starting strings out of the counted stretch.
State st;

// Reads st.code at the moment of the call, so a report that works out its own code must store it
// first.
Outcome Coded(bool ok, const std::string& outputs, std::optional<std::string> onFailure = std::nullopt) {
  return Outcome{ok, Code(st.code), outputs, std::move(onFailure)};
}
// An operation whose outputs a failure must leave as they were.
Outcome Untouched(const std::string& outputs, const std::string& before) {
  // Success here is any code of zero or more, and `before` matters only after a failure. If
  // Utilities.GetTenant fails and st.a still reads "kept", the exit status is 1; if it reads
  // anything else, main reports a broken contract and exits with 3.
  return Coded(st.code >= 0, outputs, before);
}

// A copy or an assignment cannot return a code: it succeeded when its target reads as its
// source, and a failed one must leave the target as `onFailure` says (an empty copy, an
// assignment target as it was).
Outcome Copied(bool made, const std::string& target, const std::string& source, const std::string& onFailure) {
  // A target that exists but lacks its content counts as failed. Take RequestHeaders.copy with its
  // two headers: an empty copy reads "", which is the allowed failure and gives status 1, while a
  // copy holding just one of the two matches neither text and gives status 3.
  const bool ok = made && target == source;
  // Makes up a code, so the printed result has the same form as that of calls which return one.
  st.code = ok ? 0 : -1;
  return Coded(ok, target, onFailure);
}

// The brackets mark where each item ends: the items "a" and "b" print as "[a][b]", which differs
// from a single "[ab]". An empty list prints as nothing.
std::string Joined(const std::vector<KorUnicodeString>& v) {
  std::string out;
  for (const KorUnicodeString& s : v) out += "[" + S(s) + "]";
  return out;
}
// The same form as Joined for the library's own array type, so header lists compare as text, in
// order.
std::string Lines(const KorOmxArray<KorUnicodeString>& v) {
  std::string out;
  for (const KorUnicodeString& s : v) out += "[" + S(s) + "]";
  return out;
}

// These makers serve both as set-up and as the counted step of the construct operations. In the
// second use the holder may end up null, and the reports read that as a failed construction.
void MakeUtilities() { st.utilities.reset(new Utilities()); }
void MakeConnector() { st.connector.reset(new KorDQSustainabilityConnector()); }
// Two headers rather than one, so that a copy which stopped half-way differs from both a full and
// an empty one. The codes are not checked, as no allocation is armed during set-up.
void MakeHeaders() {
  st.headers.reset(new KorDQSustainabilityRequestHeaders());
  st.headers->SetHeader("Accept", "application/json");
  st.headers->SetHeader("X-Two", "2");
}
// The added element makes this payload differ from a newly built one, which the assign operation
// relies on, and gives GetElement something to find.
void MakePayload() {
  st.payload.reset(new KorDQSustainabilityRequestPayload());
  st.payload->SetElement("Domain", "Cars");
}
void MakeResult() {
  st.result.reset(new KorDQSustainabilityWebserviceResult());
  // The list mixes an object, a plain string and an empty object, and a single "error" object
  // stands beside it. This is the input on which WebserviceResult.GetErrors is run, so its count
  // depends on how it treats each of them.
  st.result->SetResult(R"({"errors":[{"code":1},"x",{}],"error":{"code":2}})");
}
void MakeCallback() { st.callback.reset(new KorDQSustainabilityAsyncTaskCB()); }
void MakeRC() { st.rc.reset(new KorDQSustainabilityWebserviceRCClient()); }

// The utilities object's state as a host sees it.
std::string UtilitiesView(const Utilities& u) {
  // Puts the state into one line that can be compared between runs. The dictionary appears only by
  // its size, so a changed entry with the same count would not show.
  return "cloud=" + std::to_string(u.IsCloudTenant()) + " tenant=" + S(u.TenantIdentifier()) +
         " server=" + S(u.ResourceServerURL()) + " index=" + S(u.KPIIndexURL()) +
         " dico=" + std::to_string(u.ErrorDictionary().Size());
}

// Only stores lambdas under their names; no library call of an operation happens until main runs
// the chosen one. The map is ordered, so --list prints the names sorted.
std::map<std::string, Op> Operations() {
  std::map<std::string, Op> ops;
  // emplace leaves an existing entry as it is, so a second operation added under a used name would
  // be dropped without a word. Names must be unique.
  auto add = [&ops](const char* name, Op op) { ops.emplace(name, std::move(op)); };

  // The marker and the toolbox statics.
  add("Marker",
      {"Acme", nullptr, [] { st.code = KorDQSustainabilityWrapperLoaded(); }, [] { return Coded(st.code == 1, ""); }});
  add("Toolbox.EncodeURI", {"Acme", nullptr,
                            [] {
                              // The target gets a text of its own before the call, and a failed
                              // call must leave exactly "pre:" behind. The assignment is inside
                              // the counted stretch, so it is part of what is swept.
                              st.a = "pre:";
                              // The input mixes a space, the reserved characters & = and /, a
                              // letter outside ASCII and the tilde, so the printed result shows
                              // how each kind is encoded.
                              st.code = Toolbox::EncodeURI("a b&c=d/é~", st.a);
                            },
                            [] { return Untouched(S(st.a), "pre:"); }});
  // Both outputs are checked as one text. A call that wrote the first and then failed on the
  // second would print something other than "kept kept" and so count as broken: the pair must
  // change together or not at all.
  add("Toolbox.GetTavrelAndTenant", {"Acme", nullptr, [] { st.code = Toolbox::GetTavrelAndTenant(st.a, st.b); },
                                     [] { return Untouched(S(st.a) + " " + S(st.b), "kept kept"); }});
  add("Toolbox.GetUserId",
      {"Acme", nullptr, [] { st.code = Toolbox::GetUserId(st.a); }, [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.GetSecurityContext", {"Acme", nullptr, [] { st.code = Toolbox::GetSecurityContext(st.a); },
                                     [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.GetAdminPreference", {"OnPremise", nullptr, [] { st.code = Toolbox::GetAdminPreference(st.a); },
                                     [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.ExtractZandoreUrlFromAdminPref",
      {"OnPremise", nullptr, [] { st.code = Toolbox::ExtractZandoreUrlFromAdminPref(kPreferencesUrl, st.a); },
       [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.GetArdentisUrl",
      {"Acme", nullptr, [] { st.code = Toolbox::GetArdentisUrl(st.a); }, [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.GetArdentisCoreWebserviceUrl.cloud",
      {"Acme", nullptr, [] { st.code = Toolbox::GetArdentisCoreWebserviceUrl(st.a); },
       [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.GetArdentisCoreWebserviceUrl.onpremise",
      {"OnPremise", nullptr, [] { st.code = Toolbox::GetArdentisCoreWebserviceUrl(st.a); },
       [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.GetForwardedHost",
      {"Acme", nullptr, [] { st.code = Toolbox::GetForwardedHost(st.a); }, [] { return Untouched(S(st.a), "kept"); }});
  // As with the other call that fills two strings, a failure after writing only one of them breaks
  // the contract.
  add("Toolbox.GetTavrelLoginTicket", {"Acme", nullptr, [] { st.code = Toolbox::GetTavrelLoginTicket(st.a, st.b); },
                                       [] { return Untouched(S(st.a) + " " + S(st.b), "kept kept"); }});
  add("Toolbox.GetLoginTicket", {"Acme", nullptr, [] { st.code = Toolbox::GetLoginTicket(kLoginUrl, "svc", st.a); },
                                 [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.GetKeyhallLoginTicket", {"Acme", nullptr, [] { st.code = Toolbox::GetKeyhallLoginTicket("svc", st.a); },
                                        [] { return Untouched(S(st.a), "kept"); }});
  add("Toolbox.SendRequest.url", {"Acme",
                                  [] {
                                    MakeHeaders();
                                    MakeCallback();
                                  },
                                  [] {
                                    KorDQSustainabilityRequestHeaders* h = st.headers.get();
                                    KorDQSustainabilityAsyncTaskCB* cb = st.callback.get();
                                    st.code = Toolbox::SendRequest(kPlainUrl, Toolbox::POST, h, "x=1", cb);
                                  },
                                  [] {
                                    // Two things must hold: the call was accepted, and the
                                    // callback says the exchange went well. A request can start
                                    // and still fail later, which only the callback's status
                                    // shows.
                                    const bool ok = st.code >= 0 && st.callback->GetStatus();
                                    return Coded(ok, S(st.callback->GetAnswer()));
                                  }});
  add("Toolbox.SendRequest.connector", {"Acme",
                                        [] {
                                          MakeConnector();
                                          MakeCallback();
                                        },
                                        [] {
                                          KorDQSustainabilityConnector* c = st.connector.get();
                                          KorDQSustainabilityAsyncTaskCB* cb = st.callback.get();
                                          st.code = Toolbox::SendRequest(c, "x=1", cb);
                                        },
                                        [] {
                                          // The same double test as for the URL form: the returned
                                          // code covers the call, the callback's status covers the
                                          // exchange.
                                          const bool ok = st.code >= 0 && st.callback->GetStatus();
                                          return Coded(ok, S(st.callback->GetAnswer()));
                                        }});
  add("Toolbox.SetPollObserver", {"Acme", nullptr,
                                  [] {
                                    // The call gives nothing back to check, so the report is
                                    // always a success. What this operation can still show is an
                                    // exception that escapes or a component that stays alive.
                                    Toolbox::SetPollObserver(nullptr, nullptr);
                                    st.code = 0;
                                  },
                                  [] { return Coded(true, ""); }});

  // The callback.
  add("AsyncTaskCB.construct", {"Acme", nullptr, MakeCallback, [] {
                                  st.code = st.callback ? 0 : -1;
                                  return Coded(static_cast<bool>(st.callback), "");
                                }});
  add("AsyncTaskCB.GetAnswer", {"Acme",
                                [] {
                                  // The whole exchange takes place in set-up, so the counted
                                  // stretch holds nothing but the copying of the answer out of the
                                  // callback.
                                  MakeCallback();
                                  KorDQSustainabilityAsyncTaskCB* cb = st.callback.get();
                                  KorDQSustainabilityRequestHeaders* none = nullptr;
                                  Toolbox::SendRequest(kPlainUrl, Toolbox::GET, none, KorUnicodeString(), cb);
                                },
                                [] { st.a = st.callback->GetAnswer(); },
                                [] {
                                  // The answer or, when it could not be copied, nothing.
                                  st.code = st.a.IsEmpty() ? -1 : 0;
                                  return Coded(!st.a.IsEmpty(), S(st.a), "");
                                }});
  add("AsyncTaskCB.GetStatus", {"Acme", MakeCallback, [] { st.flag = st.callback->GetStatus(); },
                                [] {
                                  // The status itself is the printed code, and either value is a
                                  // success: a callback that was never used has no right or wrong
                                  // answer here, only one that must match between runs.
                                  st.code = st.flag;
                                  return Coded(true, std::to_string(st.flag));
                                }});

  // The header set.
  add("RequestHeaders.construct", {"Acme", nullptr, [] { st.headers.reset(new KorDQSustainabilityRequestHeaders()); },
                                   [] {
                                     st.code = st.headers ? 0 : -1;
                                     return Coded(static_cast<bool>(st.headers), "");
                                   }});
  add("RequestHeaders.copy",
      {"Acme", MakeHeaders, [] { st.headers2.reset(new KorDQSustainabilityRequestHeaders(*st.headers)); },
       [] {
         return Copied(static_cast<bool>(st.headers2), st.headers2 ? Lines(st.headers2->toOmxArray()) : "",
                       Lines(st.headers->toOmxArray()), "");
       }});
  add("RequestHeaders.assign",
      {"Acme",
       [] {
         MakeHeaders();
         st.headers2.reset(new KorDQSustainabilityRequestHeaders());
         // Gives the target content that differs from the source. After a failed assignment it
         // must still read "[Old:1]"; an emptied or half-filled target is a broken contract.
         st.headers2->SetHeader("Old", "1");
       },
       [] { *st.headers2 = *st.headers; },
       [] { return Copied(true, Lines(st.headers2->toOmxArray()), Lines(st.headers->toOmxArray()), "[Old:1]"); }});
  // No text is demanded after a failure here; the headers are just printed as they stand.
  add("RequestHeaders.SetHeader", {"Acme", MakeHeaders, [] { st.code = st.headers->SetHeader("X-New", "v"); },
                                   [] { return Coded(st.code >= 0, Lines(st.headers->toOmxArray())); }});
  add("RequestHeaders.GetHeader", {"Acme", MakeHeaders, [] { st.code = st.headers->GetHeader("Accept", st.na); },
                                   [] { return Coded(st.code >= 0, st.na, "kept"); }});
  add("RequestHeaders.toOmxArray", {"Acme", MakeHeaders, [] { st.lines = st.headers->toOmxArray(); },
                                    [] {
                                      // The array comes back by value, so a failure can show only
                                      // as an empty one. MakeHeaders put two headers in, which
                                      // means empty is never the right result here.
                                      st.code = st.lines.IsEmpty() ? -1 : 0;
                                      return Coded(!st.lines.IsEmpty(), Lines(st.lines), "");
                                    }});
  add("RequestHeaders.toString", {"Acme", MakeHeaders, [] { st.a = st.headers->toString(); },
                                  [] {
                                    st.code = st.a.IsEmpty() ? -1 : 0;
                                    return Coded(!st.a.IsEmpty(), S(st.a), "");
                                  }});

  // The connector.
  add("Connector.construct", {"Acme", nullptr, MakeConnector, [] {
                                KorUnicodeString endpoint;
                                KorDQSustainabilityRequestHeaders* h = nullptr;
                                // The connector may be null after a failed construction. The
                                // endpoint and h then keep their empty and null starting values,
                                // and the lines below read them as a failure.
                                if (st.connector) {
                                  st.connector->GetCoreWebServiceEndPoint(endpoint);
                                  st.connector->GetHeaders(h);
                                }
                                // A connector without its header set sends no headers: the failure a host sees.
                                st.code = st.connector && h ? 0 : -1;
                                return Coded(st.connector && h, S(endpoint) + (h ? Lines(h->toOmxArray()) : ""));
                              }});
  add("Connector.copy",
      {"Acme", MakeConnector, [] { st.connector2.reset(new KorDQSustainabilityConnector(*st.connector)); },
       [] {
         // Only the existence of the copy is checked and printed, not its content.
         st.code = st.connector2 ? 0 : -1;
         return Coded(static_cast<bool>(st.connector2), "");
       }});
  add("Connector.assign", {"Acme",
                           [] {
                             MakeConnector();
                             st.connector2.reset(new KorDQSustainabilityConnector());
                           },
                           [] { *st.connector2 = *st.connector; },
                           [] {
                             // An assignment returns no code, so this always reports success and
                             // prints the endpoint; a difference shows only when the output is
                             // compared with that of another run.
                             KorUnicodeString endpoint;
                             st.connector2->GetCoreWebServiceEndPoint(endpoint);
                             st.code = 0;
                             return Coded(true, S(endpoint));
                           }});
  // A success code with an empty text is not accepted. It counts as a failure whose output must
  // read "kept", and as "" does not, the run ends as a broken contract with status 3.
  add("Connector.GetCoreWebServiceEndPoint",
      {"Acme", MakeConnector, [] { st.code = st.connector->GetCoreWebServiceEndPoint(st.a); },
       [] { return Coded(st.code >= 0 && !st.a.IsEmpty(), S(st.a), "kept"); }});
  add("Connector.GetHeaders", {"Acme", MakeConnector,
                               [] {
                                 KorDQSustainabilityRequestHeaders* h = nullptr;
                                 st.code = st.connector->GetHeaders(h);
                                 // Keeps only whether a pointer came back. The address itself
                                 // could differ from one process to the next and would spoil the
                                 // comparison of outputs.
                                 st.flag = h != nullptr;
                               },
                               [] { return Coded(st.code >= 0, std::to_string(st.flag)); }});
  add("Connector.SetHeader", {"Acme", MakeConnector, [] { st.code = st.connector->SetHeader("X-New", "v"); },
                              [] {
                                // Reads the headers back through the connector, so the output
                                // shows what was really stored. h stays null when there is no
                                // header set, and the output is then empty.
                                KorDQSustainabilityRequestHeaders* h = nullptr;
                                st.connector->GetHeaders(h);
                                return Coded(st.code >= 0, h ? Lines(h->toOmxArray()) : "");
                              }});

  // The payload.
  add("RequestPayload.construct", {"Acme", nullptr, [] { st.payload.reset(new KorDQSustainabilityRequestPayload()); },
                                   [] {
                                     st.code = st.payload ? 0 : -1;
                                     const std::string body = st.payload ? S(st.payload->toString()) : "";
                                     // Success depends on the text and not on the code: a payload
                                     // that exists but has no fields prints code 0 and still ends
                                     // with status 1.
                                     return Coded(!body.empty(), body);
                                   }});
  add("RequestPayload.copy",
      {"Acme", MakePayload, [] { st.payload2.reset(new KorDQSustainabilityRequestPayload(*st.payload)); },
       [] {
         return Copied(static_cast<bool>(st.payload2), st.payload2 ? S(st.payload2->toString()) : "",
                       S(st.payload->toString()), "");
       }});
  add("RequestPayload.assign",
      {"Acme",
       [] {
         MakePayload();
         st.payload2.reset(new KorDQSustainabilityRequestPayload());
         // Remembers how a new payload reads, because that is what the target must still read if
         // the assignment fails. It has to be taken after payload2 is built and before the run
         // changes it.
         st.na = S(st.payload2->toString());
       },
       [] { *st.payload2 = *st.payload; },
       [] { return Copied(true, S(st.payload2->toString()), S(st.payload->toString()), st.na); }});
  add("RequestPayload.SetElement", {"Acme", MakePayload, [] { st.code = st.payload->SetElement("X", "v"); },
                                    [] { return Coded(st.code >= 0, S(st.payload->toString())); }});
  add("RequestPayload.GetElement", {"Acme", MakePayload, [] { st.code = st.payload->GetElement("Domain", st.na); },
                                    [] { return Coded(st.code >= 0, st.na, "kept"); }});
  add("RequestPayload.toString", {"Acme", MakePayload, [] { st.a = st.payload->toString(); },
                                  [] {
                                    st.code = st.a.IsEmpty() ? -1 : 0;
                                    return Coded(!st.a.IsEmpty(), S(st.a), "");
                                  }});

  // The result.
  add("WebserviceResult.construct",
      {"Acme", nullptr, [] { st.result.reset(new KorDQSustainabilityWebserviceResult()); },
       [] {
         st.code = st.result ? 0 : -1;
         return Coded(static_cast<bool>(st.result), "");
       }});
  // The KorUnicodeString is built inside the counted stretch, so its own allocation, if it makes
  // one, is swept together with the constructor's.
  add("WebserviceResult.construct.answer",
      {"Acme", nullptr, [] { st.result.reset(new KorDQSustainabilityWebserviceResult(KorUnicodeString("{}"))); },
       [] {
         st.code = st.result ? 0 : -1;
         return Coded(static_cast<bool>(st.result), st.result ? S(st.result->GetResult()) : "");
       }});
  add("WebserviceResult.copy",
      {"Acme", MakeResult, [] { st.result2.reset(new KorDQSustainabilityWebserviceResult(*st.result)); },
       [] {
         return Copied(static_cast<bool>(st.result2), st.result2 ? S(st.result2->GetResult()) : "",
                       S(st.result->GetResult()), "");
       }});
  add("WebserviceResult.assign",
      {"Acme",
       [] {
         MakeResult();
         // The target starts without content, and the report expects an empty text after a failed
         // assignment. The check therefore depends on a new result reading as empty.
         st.result2.reset(new KorDQSustainabilityWebserviceResult());
       },
       [] { *st.result2 = *st.result; },
       [] { return Copied(true, S(st.result2->GetResult()), S(st.result->GetResult()), ""); }});
  add("WebserviceResult.SetResult", {"Acme", MakeResult, [] { st.code = st.result->SetResult("{\"a\":1}"); },
                                     [] { return Coded(st.code >= 0, S(st.result->GetResult())); }});
  add("WebserviceResult.GetResult", {"Acme", MakeResult, [] { st.a = st.result->GetResult(); },
                                     [] {
                                       st.code = st.a.IsEmpty() ? -1 : 0;
                                       return Coded(!st.a.IsEmpty(), S(st.a), "");
                                     }});
  add("WebserviceResult.Append",
      {"Acme", MakeResult, [] { st.code = st.result->Append(nullptr); }, [] { return Coded(st.code >= 0, ""); }});
  // The error code KOR_E_FAIL is the success of this operation. With any other code the list must
  // be empty: one error object left in it would print "1" where "0" is demanded, and the run would
  // end with status 3.
  add("WebserviceResult.GetErrors", {"Acme", MakeResult, [] { st.code = st.result->GetErrors(st.errors); },
                                     [] {
                                       // KOR_E_FAIL says the answer was an object; anything else failed.
                                       return Coded(st.code == KOR_E_FAIL, std::to_string(st.errors.size()), "0");
                                     }});

  // The clients.
  add("NRCClient.construct", {"Acme", nullptr, [] { st.nrc.reset(new KorDQSustainabilityWebserviceNRCClient()); },
                              [] {
                                KorDQSustainabilityConnector* c = nullptr;
                                // Leaves c null when there is no client or the client has no
                                // connector. A client without a connector prints code 0 but is
                                // reported as a failure.
                                if (st.nrc) st.nrc->GetConnector(c);
                                st.code = st.nrc ? 0 : -1;
                                return Coded(st.nrc && c != nullptr, "");
                              }});
  add("NRCClient.copy", {"Acme", [] { st.nrc.reset(new KorDQSustainabilityWebserviceNRCClient()); },
                         [] { st.nrc2.reset(new KorDQSustainabilityWebserviceNRCClient(*st.nrc)); },
                         [] {
                           st.code = st.nrc2 ? 0 : -1;
                           return Coded(static_cast<bool>(st.nrc2), "");
                         }});
  add("NRCClient.SendRequest", {"Acme",
                                [] {
                                  st.nrc.reset(new KorDQSustainabilityWebserviceNRCClient());
                                  MakePayload();
                                  MakeResult();
                                },
                                [] {
                                  KorDQSustainabilityRequestPayload* p = st.payload.get();
                                  KorDQSustainabilityWebserviceResult* r = st.result.get();
                                  // The expected answer of this client is KOR_E_NOTIMPL, and the
                                  // report counts exactly that as success. Any other code, even
                                  // one of zero or more, gives status 1.
                                  st.code = st.nrc->SendRequest("P", p, r);
                                },
                                [] { return Coded(st.code == KOR_E_NOTIMPL, S(st.result->GetResult())); }});
  add("NRCClient.GetConnector", {"Acme", [] { st.nrc.reset(new KorDQSustainabilityWebserviceNRCClient()); },
                                 [] {
                                   KorDQSustainabilityConnector* c = nullptr;
                                   st.code = st.nrc->GetConnector(c);
                                   st.flag = c != nullptr;
                                 },
                                 [] { return Coded(st.code >= 0, std::to_string(st.flag)); }});
  add("RCClient.construct", {"Acme", nullptr, MakeRC, [] {
                               KorDQSustainabilityConnector* c = nullptr;
                               if (st.rc) st.rc->GetConnector(c);
                               st.code = st.rc ? 0 : -1;
                               return Coded(st.rc && c != nullptr, "");
                             }});
  add("RCClient.copy", {"Acme", MakeRC, [] { st.rc2.reset(new KorDQSustainabilityWebserviceRCClient(*st.rc)); },
                        [] {
                          st.code = st.rc2 ? 0 : -1;
                          return Coded(static_cast<bool>(st.rc2), "");
                        }});
  add("RCClient.SetPollPolicy", {"Acme", MakeRC,
                                 [] {
                                   // The setter returns nothing that is checked, so the code is
                                   // set by hand and the operation shows only escaped exceptions
                                   // and leftover components.
                                   st.policy.maxConsecutiveFailures = 2;
                                   st.rc->SetPollPolicy(st.policy);
                                   st.code = 0;
                                 },
                                 [] { return Coded(true, ""); }});
  add("RCClient.SendRequest", {"Acme",
                               [] {
                                 MakeRC();
                                 MakePayload();
                                 MakeResult();
                                 // Replaces the JSON of MakeResult, so the printed text shows
                                 // whether the call wrote an answer. It is not checked after a
                                 // failure.
                                 st.result->SetResult("kept");
                               },
                               [] {
                                 KorDQSustainabilityRequestPayload* p = st.payload.get();
                                 KorDQSustainabilityWebserviceResult* r = st.result.get();
                                 // Serve answers the first post with "loading", so a run with no
                                 // failure needs at least a second exchange before it can return
                                 // the finished answer.
                                 st.code = st.rc->SendRequest("GetOskaMissing", p, r);
                               },
                               [] { return Coded(st.code >= 0, S(st.result->GetResult())); }});
  // The payload made inside the call: one whose default fields could not be made must not be
  // sent as if it had them.
  add("RCClient.SendRequest.newPayload", {"Acme",
                                          [] {
                                            MakeRC();
                                            MakeResult();
                                            st.result->SetResult("kept");
                                          },
                                          [] {
                                            st.payload.reset(new KorDQSustainabilityRequestPayload());
                                            KorDQSustainabilityRequestPayload* p = st.payload.get();
                                            KorDQSustainabilityWebserviceResult* r = st.result.get();
                                            // A payload that could not be made ends the operation
                                            // with -1 and sends nothing, so no field list is
                                            // recorded for it.
                                            st.code = p ? st.rc->SendRequest("GetOskaMissing", p, r) : -1;
                                          },
                                          [] {
                                            // Each distinct set of fields once: an exchange that
                                            // failed is polled again (the client's rule), so how
                                            // many bodies went out is not the call's output.
                                            std::string sent;
                                            // Keeps an entry only where it first appears, by
                                            // searching the entries before it. For the bodies A,
                                            // A, B the second A is found at index 0 and skipped,
                                            // and the text is " [A] [B]". A body sent without some
                                            // of its fields would add another set and so change
                                            // the output.
                                            for (std::size_t i = 0; i < postedFields.size(); ++i) {
                                              const auto seen = postedFields.begin() + static_cast<std::ptrdiff_t>(i);
                                              if (std::find(postedFields.begin(), seen, postedFields[i]) == seen)
                                                sent += " [" + postedFields[i] + "]";
                                            }
                                            return Coded(st.code >= 0, S(st.result->GetResult()) + sent);
                                          }});
  add("RCClient.GetAdvancement", {"Acme",
                                  [] {
                                    MakeRC();
                                    MakePayload();
                                    MakeResult();
                                    MakeCallback();
                                    st.result->SetResult("kept");
                                  },
                                  [] {
                                    // The connector is fetched inside the counted stretch. If that
                                    // fails, c stays null and is passed on, so the call is also
                                    // tried with a null connector.
                                    KorDQSustainabilityConnector* c = nullptr;
                                    st.rc->GetConnector(c);
                                    KorDQSustainabilityRequestPayload* p = st.payload.get();
                                    KorDQSustainabilityWebserviceResult* r = st.result.get();
                                    KorDQSustainabilityAsyncTaskCB* cb = st.callback.get();
                                    st.code = st.rc->GetAdvancement(c, p, cb, r);
                                  },
                                  [] { return Coded(st.code >= 0, S(st.result->GetResult())); }});
  add("RCClient.SendRequest.connector", {"Acme",
                                         [] {
                                           MakeRC();
                                           MakeCallback();
                                         },
                                         [] {
                                           KorDQSustainabilityConnector* c = nullptr;
                                           // As in RCClient.GetAdvancement, the request goes
                                           // through the client's own connector, and fetching it
                                           // is part of what is swept.
                                           st.rc->GetConnector(c);
                                           KorDQSustainabilityAsyncTaskCB* cb = st.callback.get();
                                           st.code = st.rc->SendRequest(c, "x=1", cb);
                                         },
                                         [] {
                                           const bool ok = st.code >= 0 && st.callback->GetStatus();
                                           return Coded(ok, S(st.callback->GetAnswer()));
                                         }});

  // The error object.
  add("ErrorsManager.construct",
      {"Acme", nullptr, [] { st.error = std::make_unique<KorDQSustainabilityErrorsManager>(kMessage); },
       [] {
         // Texts that could not be copied leave an empty message: the failure a host can see.
         const bool ok = st.error && !st.error->GetMessage().IsEmpty();
         st.code = ok ? 0 : -1;
         return Coded(ok, st.error ? S(st.error->GetMessage()) : "", "");
       }});
  add("ErrorsManager.copy", {"Acme", [] { st.error = std::make_unique<KorDQSustainabilityErrorsManager>(kMessage); },
                             [] { st.error2 = std::make_unique<KorDQSustainabilityErrorsManager>(*st.error); },
                             [] {
                               // The copy is judged by its message, as the constructor is: an
                               // object with an empty message is a failure and must print as
                               // empty.
                               const bool ok = st.error2 && !st.error2->GetMessage().IsEmpty();
                               st.code = ok ? 0 : -1;
                               return Coded(ok, st.error2 ? S(st.error2->GetMessage()) : "", "");
                             }});
  add("ErrorsManager.Clone", {"Acme", [] { st.error = std::make_unique<KorDQSustainabilityErrorsManager>(kMessage); },
                              [] { st.clone = st.error->Clone(); },
                              [] {
                                // The clone is not owned by a holder, so it stays alive until
                                // State::Release gives it back. The printed message shows that the
                                // text was cloned as well as the object.
                                st.code = st.clone ? 0 : -1;
                                return Coded(static_cast<bool>(st.clone), st.clone ? S(st.clone->GetMessage()) : "");
                              }});
  // Throw hands the error to the recording manager that main installed. That manager's own clone
  // and list growth fall inside the counted stretch, so they can be the allocation that fails.
  // Success is exactly 1, and main prints the kept message on a "raised" line.
  add("ErrorsManager.Throw", {"Acme", [] { st.error = std::make_unique<KorDQSustainabilityErrorsManager>(kMessage); },
                              [] { st.code = st.error->Throw(); }, [] { return Coded(st.code == 1, ""); }});

  // The utilities object.
  add("Utilities.construct.cloud", {"Acme", nullptr, MakeUtilities, [] {
                                      // The object can exist without having found its services, so
                                      // a non-empty index URL is taken as the sign of a complete
                                      // construction. Without it the run prints code 0 and ends
                                      // with status 1.
                                      st.code = st.utilities ? 0 : -1;
                                      return Coded(st.utilities && !st.utilities->KPIIndexURL().IsEmpty(),
                                                   st.utilities ? UtilitiesView(*st.utilities) : "");
                                    }});
  add("Utilities.construct.onpremise", {"OnPremise", nullptr, MakeUtilities, [] {
                                          st.code = st.utilities ? 0 : -1;
                                          return Coded(st.utilities && !st.utilities->KPIIndexURL().IsEmpty(),
                                                       st.utilities ? UtilitiesView(*st.utilities) : "");
                                        }});
  // Shortens the entries whose set-up is just a utilities object. That object is built before the
  // counted stretch under the session named here, so what is swept is the single method and not
  // the constructor's own requests.
  auto utilities = [&add](const char* name, const char* session, std::function<void()> run,
                          std::function<Outcome()> report) {
    add(name, {session, MakeUtilities, run, report});
  };
  utilities(
      "Utilities.GetArdentisURL", "Acme", [] { st.code = st.utilities->GetArdentisURL(st.a); },
      [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.GetSecurityContext", "Acme", [] { st.code = st.utilities->GetSecurityContext(st.a); },
      [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.GetServerURL", "OnPremise", [] { st.code = st.utilities->GetServerURL(st.a); },
      [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.GetTenant", "Acme", [] { st.code = st.utilities->GetTenant(st.a); },
      [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.CallWebservice", "Acme",
      [] {
        st.b = KorUnicodeString();
        // This call follows other rules than the getters above: success is exactly 1, and a failed
        // call must leave the output empty. An st.a that still reads "kept" after a failure is
        // therefore a broken contract, with status 3.
        st.code = st.utilities->CallWebservice(kPlainUrl, Utilities::POST, st.b, "X-Two:2", "x=1", st.a);
      },
      [] { return Coded(st.code == 1, S(st.a), ""); });
  utilities(
      "Utilities.CallWebservice.5", "Acme",
      [] {
        // Moving hands the text over instead of building it from a literal here. The member c is
        // not read again after this.
        st.b = std::move(st.c);  // "Accept:text/plain", made before the counted stretch
        st.code = st.utilities->CallWebservice(kPlainUrl, Utilities::GET, st.b, KorUnicodeString(), st.a);
      },
      [] { return Coded(st.code == 1, S(st.a), ""); });
  utilities(
      "Utilities.RetrieveZandorControllerURL.cloud", "Acme",
      [] { st.code = st.utilities->RetrieveZandorControllerURL(st.a); }, [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.RetrieveZandorControllerURL.onpremise", "OnPremise",
      [] { st.code = st.utilities->RetrieveZandorControllerURL(st.a); }, [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.RetrieveKorKPIIndexUrl.cloud", "Acme", [] { st.code = st.utilities->RetrieveKorKPIIndexUrl(st.a); },
      [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.RetrieveKorKPIIndexUrl.onpremise", "OnPremise",
      [] { st.code = st.utilities->RetrieveKorKPIIndexUrl(st.a); }, [] { return Untouched(S(st.a), "kept"); });
  // The set-up has already built the object, so this measures a retrieval of its own. Only the
  // number of entries is printed.
  utilities(
      "Utilities.RetrieveErrorDico", "OnPremise", [] { st.code = st.utilities->RetrieveErrorDico(); },
      [] { return Coded(st.code >= 0, std::to_string(st.utilities->ErrorDictionary().Size())); });
  add("Utilities.GetErrorMessageFromDico", {"OnPremise",
                                            [] {
                                              MakeUtilities();
                                              // Takes the entry from the dictionary that the
                                              // constructor is expected to have filled, as nothing
                                              // here retrieves it. The session must be the
                                              // "OnPremise" one named above for the same reason.
                                              st.utilities->ErrorDictionary().GetJsonObject("E1", st.entry);
                                            },
                                            [] { st.code = st.utilities->GetErrorMessageFromDico(st.entry, st.a); },
                                            [] { return Untouched(S(st.a), "kept"); }});
  utilities(
      "Utilities.CallGetOskaMissingProcessor", "Acme",
      [] { st.code = st.utilities->CallGetOskaMissingProcessor("Cars", "id1,id2", "GWP", st.a, st.callError); },
      [] { return Coded(st.code == 1, S(st.a) + " " + std::to_string(st.callError)); });
  utilities(
      "Utilities.CallGetOskaMissingProcessor.query", "Acme",
      [] {
        // This query starts with '&', while the one given to CallGetOskaMetricsOverProcessor.query
        // does not, so both ways of writing it are run.
        st.b = "&Domain=Cars";
        st.code = st.utilities->CallGetOskaMissingProcessor(st.b, st.a, st.callError);
      },
      [] { return Coded(st.code == 1, S(st.a) + " " + std::to_string(st.callError)); });
  utilities(
      "Utilities.CallGetOskaMetricsOverProcessor", "Acme",
      [] {
        st.code =
            st.utilities->CallGetOskaMetricsOverProcessor("Cars", "id1", "GWP", "lt", "10", "1", st.a, st.callError);
      },
      [] { return Coded(st.code == 1, S(st.a) + " " + std::to_string(st.callError)); });
  utilities(
      "Utilities.CallGetOskaMetricsOverProcessor.query", "Acme",
      [] {
        st.b = "Domain=Cars";
        st.code = st.utilities->CallGetOskaMetricsOverProcessor(st.b, st.a, st.callError);
      },
      [] { return Coded(st.code == 1, S(st.a) + " " + std::to_string(st.callError)); });
  utilities(
      "Utilities.AddUserInfo", "Acme",
      [] {
        // The string is input and output at once. After a failure it must still be the query that
        // was passed in, with no user fields partly added.
        st.a = "Domain=Cars";
        st.code = st.utilities->AddUserInfo(st.a);
      },
      [] { return Untouched(S(st.a), "Domain=Cars"); });
  utilities(
      "Utilities.SetPollPolicy", "Acme",
      [] {
        st.policy.maxConsecutiveFailures = 2;
        st.utilities->SetPollPolicy(st.policy);
        st.code = 0;
      },
      [] { return Coded(true, ""); });
  utilities(
      "Utilities.CallFetchFormulaKPIAndROWebservice", "Acme",
      [] { st.code = st.utilities->CallFetchFormulaKPIAndROWebservice("?x=1", st.a); },
      [] { return Coded(st.code == 1, S(st.a)); });
  // The output list starts with one item. A failed call must leave "[kept]", so clearing the list
  // first and then running out of memory would be reported as broken.
  utilities(
      "Utilities.GetCockpitMetrics", "Acme", [] { st.code = st.utilities->GetCockpitMetrics("Climate", st.list); },
      [] { return Untouched(Joined(st.list), "[kept]"); });
  utilities(
      "Utilities.GetSustainabilityNLSReference", "Acme",
      [] { st.code = st.utilities->GetSustainabilityNLSReference(st.a); }, [] { return Untouched(S(st.a), "kept"); });
  utilities(
      "Utilities.GetMetricNLS", "Acme",
      [] {
        // The first argument is an empty string, and st.cache is still unset, so the lookup begins
        // with neither a given reference nor earlier results.
        KorUnicodeString unused;
        st.code = st.utilities->GetMetricNLS(unused, "Acidification", st.a, st.cache);
      },
      [] { return Untouched(S(st.a), "kept"); });
  return ops;
}

// ---------------------------------------------------------------------------------------------

int Usage() {
  std::fputs("usage: alloc_sweep_library --list | --count OP | OP N\n", stderr);
  return 2;
}

}  // namespace

// Runs one operation per process in a fixed order: read the arguments, find the controls, set up
// the session and services, prepare, then start, run and stop, and only then report, release and
// count. Keeping all but run outside the stretch is what makes the N-th allocation belong to the
// operation.
int main(int argc, char** argv) {
  const std::map<std::string, Op> ops = Operations();
  // Handled before the controls are looked up, so the names can be listed without the interposer.
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& [name, op] : ops) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc != 3) return Usage();
  // The position of the name depends on the form: with --count it is the second argument,
  // otherwise the first, and the second is then N.
  const bool counting = std::strcmp(argv[1], "--count") == 0;
  const std::string name = counting ? argv[2] : argv[1];
  const auto found = ops.find(name);
  if (found == ops.end()) return Usage();
  long long failAt = 0;
  if (!counting) {
    char* end = nullptr;
    // Text after the number, as in "12x", leaves end on the x and is refused. An empty argument
    // parses as 0 and fails the lower bound, as do negative numbers. A number larger than the
    // operation's count is accepted; the run then completes with no failure.
    failAt = std::strtoll(argv[2], &end, 10);
    if (!end || *end != '\0' || failAt < 1) return Usage();
  }
  const Sweep sweep = FindSweep();
  if (!sweep.Found()) {
    std::fputs("alloc_sweep_library: the interposer is not loaded (LD_PRELOAD kordq_alloc_fail.so)\n", stderr);
    return 2;
  }
  const Op& op = found->second;

  // Set-up, outside the counted stretch: the session, the services, a wait that does not
  // sleep, the trace on and captured, assertion reports recorded, and the message catalogue
  // read once.
  kt::RecordAssertions(true);
  // Capturing is switched on before the trace itself, so no line goes to the trace's own output in
  // between. The lines still cost allocations, which are part of the count.
  kt::CaptureTrace(true);
  KorDQSustainabilityTrace.SetMode(KorTraMode_On);
  // The session must be in place before prepare runs, because the objects built there work with
  // it. Which tenant it names comes from the operation.
  if (kt::SetSession(Session(op.session)) < 0) {
    std::fputs("alloc_sweep_library: session rejected\n", stderr);
    return 2;
  }
  // Needed before prepare as well, since some set-ups already send a request, such as that of
  // AsyncTaskCB.GetAnswer.
  kt::SetScriptedTransport(Serve);
  // The polled operations get "loading" first and would otherwise wait between requests. A wait
  // that returns at once keeps a sweep over many values of N short.
  kdq::internal::SetWaitFunction([](std::chrono::milliseconds) {});
  (void)KorGetNlsString("SKorDQSustainabilityNLS", "CallFailed");
  // Installs itself and keeps a clone of each raised error. It is held by a pointer so that it can
  // be destroyed, with its clones, before the live components are counted.
  auto errors = std::make_unique<kt::RecordingErrorManager>();

  Outcome outcome;
  // A plain pointer, so that recording an escaped std::bad_alloc needs no memory.
  const char* escaped = nullptr;
  std::string what;
  try {
    if (op.prepare) op.prepare();
    // Cleared after prepare and not before, so that requests sent during set-up do not use up the
    // "loading" answer or appear among the posted fields.
    polls = 0;
    postedFields.clear();
    // Makes room beforehand, so that recording up to 16 bodies does not make the vector grow
    // inside the counted stretch.
    postedFields.reserve(16);
    // Must be the last step before run: anything placed between them would shift which allocation
    // is the N-th. When counting, failAt is still 0 and nothing fails.
    sweep.start(failAt);
    try {
      op.run();
    } catch (const std::bad_alloc&) {
      escaped = "std::bad_alloc";
    } catch (const std::exception& e) {
      // The type's name outlives the exception, so a pointer to it is enough. The text of what()
      // may go away with the exception and is copied.
      escaped = typeid(e).name();
      what = e.what();
    } catch (...) {
      escaped = "an unknown exception";
    }
    // Comes straight after run, before anything is printed or reported, because those steps
    // allocate too and must be neither counted nor failed.
    const long long count = sweep.stop();
    // Counting ends here: only the number goes to standard output, and neither the report nor the
    // checks after it take place.
    if (counting) {
      std::printf("%lld\n", count);
      return 0;
    }
    // After an escaped exception the state may be half changed, so the report is not asked to read
    // it.
    if (!escaped) outcome = op.report();
  } catch (const std::exception& e) {
    // Reached by exceptions from prepare or report. They say nothing about the operation under
    // test, so they give status 2 and not 3.
    std::fprintf(stderr, "alloc_sweep_library: set-up or report failed: %s\n", e.what());
    return 2;
  }
  if (escaped) {
    std::printf("exception %s %s\n", escaped, what.c_str());
    return 3;
  }

  std::printf("code %s\noutputs %s\n", outcome.code.c_str(), outcome.outputs.c_str());
  // The messages must be printed while the recording manager still exists; it is destroyed a few
  // lines below.
  for (const std::string& m : errors->Messages()) std::printf("raised %s\n", m.c_str());

  int status = outcome.ok ? 0 : 1;
  // Applies only to a failed call whose report said what the outputs must read. A success is not
  // judged here; its output is left for the comparison with the run that had no failure.
  if (!outcome.ok && outcome.outputsOnFailure && outcome.outputs != *outcome.outputsOnFailure) {
    std::printf("broken: a failed call left its outputs as \"%s\", not \"%s\"\n", outcome.outputs.c_str(),
                outcome.outputsOnFailure->c_str());
    status = 3;
  }
  // Objects, recorded errors and the scripted transport are all let go before the count, since
  // whatever one of them still held would be taken for a leak.
  st.Release();
  errors.reset();
  kt::ClearScriptedTransport();
  // The count must be exactly zero, not merely unchanged since the start, so a component kept by
  // the set-up would be reported too. This overrides status 0 as well as 1: a call that succeeded
  // but left an object behind still ends with 3.
  if (const long live = kt::LiveComponents(); live != 0) {
    std::printf("broken: %ld components alive after the operation's objects were released\n", live);
    status = 3;
  }
  std::fflush(stdout);
  return status;
}
