// Credentials never reach the trace, the assertion reports or the errors raised into the
// knowledge engine: every public operation of the library runs with the trace on against a
// loopback server that plays every service, for a cloud and an on-premise tenant, and the
// three credentials (the start-up ticket "Tk", the platform's login ticket and the login
// service's "lt") are then looked for in everything that was captured.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityErrorsManager.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceNRCClient.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorDQTestHelpers.h"
#include "KorPlatformTesting.h"
#include "LoopbackServer.h"
#include "RawSocketServer.h"
#include "UtilitiesFixture.h"

namespace {

using Toolbox = KorDQSustainabilityToolbox;
using Utilities = KorDQSustainabilityWebServicesUtilities;
using Payload = KorDQSustainabilityRequestPayload;
using Result = KorDQSustainabilityWebserviceResult;
using Callback = KorDQSustainabilityAsyncTaskCB;
using Connector = KorDQSustainabilityConnector;
using Headers = KorDQSustainabilityRequestHeaders;

// Unreserved characters only: percent-encoding and JSON escaping leave them as they are, so a
// leak in either form is found by a plain search.
constexpr const char* kPlatformTicket = "PLT-login-ticket-93be41";
constexpr const char* kLoginServiceTicket = "LT-keyhall-ticket-c07d55";

std::string S(const KorUnicodeString& s) { return s.Utf8(); }
KorUnicodeString U(const std::string& s) { return KorUnicodeString(s.c_str()); }

class SecretsTest : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    ServeEverything();
  }

  void UseLayout(const std::string& tenantId) {
    boost::json::object session = Session(tenantId);
    session["tenant"].as_object()["loginServiceUrl"] = server.Url() + "/keyhall";
    SetLoginTicketAuth(session, kPlatformTicket, "second-output");
    UseSession(session);
  }

  void ServeEverything() {
    ServeCloud();
    ServeOnPremise();
    const auto recurrent = [this](const RecordedRequest& r) { return Recurrent(r); };
    for (const char* path :
         {"/morvakpi/Index", "/ZandorController/Core/KPIClientWebService", "/zc/Core/KPIClientWebService"})
      server.Handle(path, recurrent);
    server.Script("/keyhall/login", {Answer::Json(std::string("{\"lt\":\"") + kLoginServiceTicket + "\"}")});
    const std::string errors = R"({"UnknownMetric":"The metric is not known."})";
    for (const char* root : {"/Ardentis", "/quenda"})
      server.Script(std::string(root) + "/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json",
                    {Answer::Json(errors)});
    server.Script("/quenda/webapps/KPICore/assets/nls/KPIMetricNLS_en.json",
                  {Answer::Json(R"({"GWP":"Global warming","GWP100":"Global warming","Mass":"Mass"})")});
    server.Script("/quenda/resources/Ardentis/security/getAuthorizedContext",
                  {Answer::Json(R"({"cockpits":[{"name":"Climate","leaveKpis":["GWP","GWP100"]}]})")});
    server.Script("/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO",
                  {Answer::Json(R"({"formulas":[{"name":"CarbonIntensity","formula":"GWP / Mass"}]})")});
    server.Script("/echo", {Answer::Text(200, "received")});
  }

  // Both recurrent protocols: the client's ("requestID") queues once and is then done with an
  // error list; the utilities object's ("RequestID") first names localhost, then completes.
  // A "Domain" of Broken fails with a server error.
  Answer Recurrent(const RecordedRequest& r) {
    if (r.Param("Domain") == "Broken") return Answer::Json(R"({"error":{"type":"Error","message":"broken"}})", 500);
    const bool client = !r.Param("requestID").empty();
    int seen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = polls_[client ? "c:" + r.Param("requestID") : "u:" + r.Param("RequestID")]++;
    }
    if (client)
      return seen == 0 ? Answer::Json(R"({"status":"queued"})")
                       : Answer::Json(R"({"status":"done","errors":[{"type":"Error","message":"UnknownMetric"}]})");
    return seen == 0 ? Answer::Json(R"({"status":"queued","node":"localhost"})")
                     : Answer::Json(R"({"status":"done","processorName":"p","results":[]})");
  }

  // Every request that reached the server whose form or query field `name` is `value`.
  std::size_t RequestsWith(const std::string& name, const std::string& value) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : server.Requests())
      if (r.Param(name) == value) ++n;
    return n;
  }

  std::mutex mutex_;
  std::map<std::string, int> polls_;
};

// The poll observer of the host sees operation names; they go through the same search.
struct ObservedPolls {
  std::mutex mutex;
  std::vector<std::string> texts;
  static void Observe(void* context, const char* operation, int iteration) {
    auto* self = static_cast<ObservedPolls*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->texts.push_back(std::string(operation ? operation : "") + " " + std::to_string(iteration));
  }
};

void RunEveryToolboxOperation(const std::string& base) {
  KorUnicodeString text, second;
  Toolbox::EncodeURI(U(std::string("ticketTavrel=") + kStartupTicket), text);
  EXPECT_NE(S(text).find(kStartupTicket), std::string::npos);  // the output is the caller's
  KorUnicodeString tavrel, tenant, user, context, location, controller, ardentis, endpoint, host;
  Toolbox::GetTavrelAndTenant(tavrel, tenant);
  Toolbox::GetUserId(user);
  Toolbox::GetSecurityContext(context);
  Toolbox::GetAdminPreference(location);
  Toolbox::ExtractZandoreUrlFromAdminPref(location, controller);
  Toolbox::GetArdentisUrl(ardentis);
  Toolbox::GetArdentisCoreWebserviceUrl(endpoint);
  Toolbox::GetForwardedHost(host);

  KorUnicodeString ticket;
  EXPECT_GE(Toolbox::GetTavrelLoginTicket(ticket, second), 0);
  EXPECT_EQ(S(ticket), kPlatformTicket);
  ticket = KorUnicodeString();
  EXPECT_GE(Toolbox::GetLoginTicket(U(base + "/keyhall"), U("KPIService"), ticket), 0);
  EXPECT_EQ(S(ticket), kLoginServiceTicket);
  ticket = KorUnicodeString();
  EXPECT_GE(Toolbox::GetKeyhallLoginTicket(U("KPIService"), ticket), 0);
  EXPECT_EQ(S(ticket), kLoginServiceTicket);

  // Exchanges whose header lines and bodies carry credentials, answered and refused.
  auto headers = Make<Headers>();
  headers->SetHeader("X-Login-Ticket", kLoginServiceTicket);
  std::string value;
  headers->GetHeader("X-Login-Ticket", value);
  headers->toOmxArray();
  headers->toString();
  const std::string body =
      std::string("ticketTavrel=") + kPlatformTicket + "&tk=" + kStartupTicket + "&lt=" + kLoginServiceTicket;
  ClosedPort closed;
  for (const std::string& url : {base + "/echo", closed.Url() + "/echo"}) {
    for (Toolbox::RequestMode mode : {Toolbox::POST, Toolbox::GET}) {
      auto callback = Make<Callback>();
      Callback* cb = callback.get();
      Headers* h = headers.get();
      Toolbox::SendRequest(U(url), mode, h, U(body), cb);
      cb->GetStatus();
      cb->GetAnswer();
    }
  }

  auto connector = Make<Connector>();
  connector->SetHeader(U("X-Login-Ticket"), U(kLoginServiceTicket));
  KorUnicodeString endPoint;
  connector->GetCoreWebServiceEndPoint(endPoint);
  Headers* lent = nullptr;
  connector->GetHeaders(lent);
  auto copy = Make<Connector>();
  *copy = *connector;
  Connector* c = copy.get();
  auto callback = Make<Callback>();
  Callback* cb = callback.get();
  Toolbox::SendRequest(c, U(body), cb);
}

void RunEveryClientOperation() {
  auto payload = Make<Payload>();
  payload->SetElement("lt", kLoginServiceTicket);
  std::string value;
  payload->GetElement("ticketTavrel", value);
  EXPECT_EQ(value, kPlatformTicket);  // the payload carries the platform ticket
  EXPECT_NE(S(payload->toString()).find(kPlatformTicket), std::string::npos);
  auto assigned = Make<Payload>();
  *assigned = *payload;

  auto client = Make<KorDQSustainabilityWebserviceRCClient>();
  auto result = Make<Result>();
  Payload* p = payload.get();
  Result* r = result.get();
  EXPECT_EQ(client->SendRequest(U("GetOskaMissing"), p, r), 1);
  std::vector<KorOmxJsonObject> errors;
  result->GetErrors(errors);
  EXPECT_EQ(errors.size(), 1u);
  result->GetResult();
  result->Append(nullptr);

  Connector* connector = nullptr;
  client->GetConnector(connector);
  auto callback = Make<Callback>();
  Callback* cb = callback.get();
  Payload* a = assigned.get();
  a->SetElement("requestID", "advancement-1");
  auto advanced = Make<Result>();
  Result* ar = advanced.get();
  client->GetAdvancement(connector, a, cb, ar);
  client->SendRequest(connector, payload->toString(), cb);

  auto nrc = Make<KorDQSustainabilityWebserviceNRCClient>();
  nrc->SendRequest(U("GetOskaMissing"), p, r);

  // An answer that is not JSON: GetErrors reports the failed read.
  auto unreadable = Make<Result>();
  unreadable->SetResult(U("not json"));
  unreadable->GetErrors(errors);
}

void RunEveryUtilitiesOperation(const std::string& base) {
  auto u = Make<Utilities>();
  KorUnicodeString text, line, answer;
  u->GetArdentisURL(text);
  u->GetSecurityContext(line);
  u->GetServerURL(text);
  u->GetTenant(text);
  KorUnicodeString first;
  const std::string body = std::string("ticketTavrel=") + kStartupTicket + "&lt=" + kLoginServiceTicket;
  u->CallWebservice(U(base + "/echo"), Utilities::POST, first, U(body), answer);
  KorUnicodeString formLine("Content-Type:application/x-www-form-urlencoded; charset=UTF-8");
  u->CallWebservice(U(base + "/echo"), Utilities::POST, formLine, line, U(body), answer);
  ClosedPort closed;
  KorUnicodeString none;
  u->CallWebservice(U(closed.Url() + "/echo"), Utilities::GET, none, U(body), answer);

  u->RetrieveZandorControllerURL(text);
  u->RetrieveKorKPIIndexUrl(text);
  u->RetrieveErrorDico();

  Utilities::CallError error;
  EXPECT_EQ(u->CallGetOskaMissingProcessor(U("Cars"), U("p1,p2"), U("GWP"), answer, error), 1);
  EXPECT_EQ(u->CallGetOskaMetricsOverProcessor(U("Cars"), U("p1"), U("GWP"), U("gt"), U("1"), U("0.5"), answer, error),
            1);
  KorUnicodeString query("&Domain=Cars&Physicalids=p3&Metrics=Mass&RequestID=own-query-1");
  u->AddUserInfo(query);
  EXPECT_NE(S(query).find(kStartupTicket), std::string::npos);  // the query carries "Tk"
  u->CallGetOskaMissingProcessor(query, answer, error);
  KorUnicodeString overQuery("Domain=Cars&Physicalids=p3&Metrics=Mass&RequestID=own-query-2&compare=lt&compareto=2");
  u->AddUserInfo(overQuery);
  u->CallGetOskaMetricsOverProcessor(overQuery, answer, error);
  // The failing paths: a server error on the first exchange raises "CallFailed".
  u->CallGetOskaMissingProcessor(U("Broken"), U("p1"), U("GWP"), answer, error);
  u->CallGetOskaMetricsOverProcessor(U("Broken"), U("p1"), U("GWP"), U("gt"), U("1"), U("0"), answer, error);

  KorOmxJsonObject entry;
  entry.LoadFromString(KorOmxUTF8String(U(R"({"type":"Error","message":"UnknownMetric"})")));
  KorUnicodeString message;
  u->GetErrorMessageFromDico(entry, message);
  u->CallFetchFormulaKPIAndROWebservice(U("?name=Carbon"), answer);
  std::vector<KorUnicodeString> metrics;
  u->GetCockpitMetrics(U("Climate"), metrics);
  u->GetCockpitMetrics(U("Unlisted"), metrics);
  KorUnicodeString content, unused, key;
  u->GetSustainabilityNLSReference(content);
  std::optional<KorOmxJsonObject> cache;
  u->GetMetricNLS(unused, U("Global warming"), key, cache);
  u->GetMetricNLS(unused, U("Mass"), key, cache);

  KorDQSustainabilityErrorsManager raised(U("raised by the test"));
  raised.Throw();
  KorQuilError* clone = raised.Clone();
  if (clone) clone->Release();
}

TEST_F(SecretsTest, NoCredentialInTraceReportsOrRaisedErrors) {
  TraceOn trace;
  KorPlatformTesting::RecordingErrorManager engine;
  WaitRecorder waits;
  ObservedPolls polls;
  Toolbox::SetPollObserver(&ObservedPolls::Observe, &polls);

  for (const char* layout : {"Acme", "OnPremise"}) {
    SCOPED_TRACE(layout);
    UseLayout(layout);
    RunEveryToolboxOperation(server.Url());
    RunEveryClientOperation();
    RunEveryUtilitiesOperation(server.Url());
  }
  Toolbox::SetPollObserver(nullptr, nullptr);

  // The credentials did travel, in the requests the services received: the search below
  // looks where they could have leaked, not where they never were.
  EXPECT_GT(RequestsWith("ticketTavrel", kStartupTicket), 0u);
  EXPECT_GT(RequestsWith("ticketTavrel", kPlatformTicket), 0u);
  EXPECT_GT(RequestsWith("lt", kLoginServiceTicket), 0u);
  EXPECT_FALSE(waits.Waits().empty());

  struct Source {
    const char* what;
    std::vector<std::string> texts;
  };
  std::vector<Source> sources{{"trace", KorPlatformTesting::TraceLines()},
                              {"assertion report", {}},
                              {"raised error", engine.Messages()},
                              {"poll observer", polls.texts}};
  for (const auto& report : KorPlatformTesting::Assertions())
    sources[1].texts.push_back(report.file + ":" + std::to_string(report.line) + " " + report.check);
  // Each source saw the calls above; an empty one would make its search say nothing.
  for (const Source& source : sources) EXPECT_FALSE(source.texts.empty()) << source.what;
  bool maskedTicketTraced = false;
  for (const std::string& line : sources[0].texts)
    if (line.rfind("[D] Login ticket ", 0) == 0) maskedTicketTraced = true;
  EXPECT_TRUE(maskedTicketTraced);

  for (const Source& source : sources)
    for (const std::string& text : source.texts)
      for (const char* secret : {kStartupTicket, kPlatformTicket, kLoginServiceTicket})
        EXPECT_EQ(text.find(secret), std::string::npos) << source.what << " shows a credential: " << text;
}

// Tickets holding the characters that end a form field, a query or a JSON string: a mask that
// stops at the next separator would show the tail. The services echo the request body in
// their answers and the URLs carry the tickets in their query, so every form reaches the
// trace. (The start-up ticket has no "&": the library masks the processor bodies it traces
// itself, up to the next "&", before the trace sees them.)
TEST_F(SecretsTest, TicketsWithReservedCharactersLeaveNoPieceInTheTrace) {
  const std::string startup = "TK+hostile=1% 2/q\"end";
  const std::string platform = "PLT+hostile&tail=2% 3/q\"end";
  const auto echo = [](const RecordedRequest& r) {
    // The body twice in one JSON answer: as a serializer writes it, and with "/" escaped.
    const std::string plain = boost::json::serialize(boost::json::value(r.body));
    std::string escaped;
    for (const char c : plain) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    return Answer::Json("{\"status\":\"done\",\"body\":" + plain + ",\"again\":" + escaped + "}");
  };
  for (const char* path :
       {"/morvakpi/Index", "/ZandorController/Core/KPIClientWebService", "/zc/Core/KPIClientWebService", "/echo"})
    server.Handle(path, echo);

  TraceOn trace;
  WaitRecorder waits;
  std::vector<std::string> forbidden;
  KorUnicodeString encodedStartup, encodedPlatform;
  Toolbox::EncodeURI(U(startup), encodedStartup);
  Toolbox::EncodeURI(U(platform), encodedPlatform);
  for (const std::string& ticket : {startup, platform}) {
    KorUnicodeString encoded;
    Toolbox::EncodeURI(U(ticket), encoded);
    forbidden.push_back(ticket);
    forbidden.push_back(S(encoded));
    forbidden.push_back(ticket.substr(ticket.find('+')));  // the tail past the first reserved character
    // As a JSON answer holds it: quotes escaped, "/" kept or escaped.
    const std::string json = boost::json::serialize(boost::json::value(ticket));
    std::string jsonSlash;
    for (const char c : json) jsonSlash += c == '/' ? std::string("\\/") : std::string(1, c);
    forbidden.push_back(json.substr(1, json.size() - 2));
    forbidden.push_back(jsonSlash.substr(1, jsonSlash.size() - 2));
  }
  forbidden.push_back(platform.substr(platform.find('&')));
  for (const char* layout : {"Acme", "OnPremise"}) {
    SCOPED_TRACE(layout);
    boost::json::object session = Session(layout);
    session["args"].as_object()["Tk"] = startup;
    SetLoginTicketAuth(session, platform, "second-output");
    UseSession(session);

    KorUnicodeString ticket, second, answer;
    EXPECT_GE(Toolbox::GetTavrelLoginTicket(ticket, second), 0);
    EXPECT_EQ(S(ticket), platform);
    auto u = Make<Utilities>();
    Utilities::CallError error;
    u->CallGetOskaMissingProcessor(U("Cars"), U("p1"), U("GWP"), answer, error);
    EXPECT_NE(S(answer).find("hostile"), std::string::npos) << "the answer did not echo the ticket";
    KorUnicodeString none;
    u->CallWebservice(U(server.Url() + "/echo?ticket=" + platform + "&t=" + S(encodedPlatform) + "&tk=" + startup),
                      Utilities::POST, none, U("ticketTavrel=" + S(encodedPlatform) + "&tk=" + S(encodedStartup)),
                      answer);
  }

  const std::vector<std::string> lines = KorPlatformTesting::TraceLines();
  bool sawEcho = false, sawUrl = false;
  for (const std::string& line : lines) {
    sawEcho = sawEcho || line.find("\"body\":") != std::string::npos;
    sawUrl = sawUrl || line.find("/echo?ticket=") != std::string::npos;
    for (const std::string& piece : forbidden)
      EXPECT_EQ(line.find(piece), std::string::npos) << "the trace shows " << piece << " in: " << line;
  }
  // The lines that would have shown the tickets were written.
  EXPECT_TRUE(sawEcho);
  EXPECT_TRUE(sawUrl);
}

}  // namespace
