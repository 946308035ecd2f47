// Session values in form bodies: user ids, tickets and server URLs holding "&", "=", "+", "%"
// or blanks reach the server exactly as they are, add no field, and never show in the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "UtilitiesFixture.h"

namespace {

// Sends session values containing form syntax through both senders, the recurrent-call client and
// the utilities object, and compares what the server decodes with what the session held. Each test
// installs the session before it creates the objects that read it, then looks at the recorded
// requests. A field count shows whether a value broke out of its field, and the trace is searched
// for the ticket and its parts. The last test follows a URL with userinfo through the index
// lookup, the form fields and the forwarded host.
struct Hostile {
  const char* what;
  std::string user;
  std::string ticket;
};

// Each row would decode differently if it were sent unescaped. The first would arrive as user
// "jdoe" plus a second processorName, and the ticket "%41%2B" would arrive as "A+".
const Hostile kHostile[] = {
    {"user id that adds a field", "jdoe&processorName=Other", "TK-plain"},
    {"ticket with every form character", "jdoe", "T+1&x=y%z w="},
    {"blank and percent in the user id", "j doe 100%", "a=b"},
    {"user id beyond ASCII", "jos\xC3\xA9", "%41%2B"},
};

// The pieces of a ticket after a form separator: none may appear in the trace either.
std::vector<std::string> Pieces(const std::string& ticket) {
  std::vector<std::string> pieces{ticket};
  // "T+1&x=y%z w=" yields the whole ticket and "x=y%z w=". A trailing "&" adds nothing, because an
  // empty piece would be found in every trace line and fail the check.
  for (std::size_t p = ticket.find('&'); p != std::string::npos; p = ticket.find('&', p + 1))
    if (p + 1 < ticket.size()) pieces.push_back(ticket.substr(p + 1));
  return pieces;
}

void ExpectNoPieceInTrace(const std::string& ticket) {
  for (const std::string& line : KorPlatformTesting::TraceLines())
    for (const std::string& piece : Pieces(ticket)) EXPECT_EQ(line.find(piece), std::string::npos) << line;
}

// The recurrent-call client sends the payload's default fields, taken from the session.
TEST_F(UtilitiesTest, RecurrentCallBodiesCarrySessionValuesIntact) {
  const std::string ws = "/ZandorController/Core/KPIClientWebService";
  server.Script(ws, {Answer::Json(R"({"status":"done"})")});
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    server.Clear();
    // Scripted again because the server has just been cleared; the clear keeps the request count
    // at one per case.
    server.Script(ws, {Answer::Json(R"({"status":"done"})")});
    boost::json::object session = TenantSession("Cloud1", "https://plm.example/quenda", server.Url() + "/Ardentis");
    SetSecurity(session, {h.user, "Org", "Space", "Role"});
    SetLoginTicketAuth(session, h.ticket, "second");
    UseSession(session);
    // Tracing is on before the client and payload are built, so lines written while they read the
    // session are searched as well.
    TraceOn trace;
    WaitRecorder waits;

    auto client = Make<KorDQSustainabilityWebserviceRCClient>();
    // Created after UseSession, since its default fields are taken from the session.
    auto payload = Make<KorDQSustainabilityRequestPayload>();
    auto result = Make<KorDQSustainabilityWebserviceResult>();
    ASSERT_TRUE(client && payload && result);
    KorDQSustainabilityRequestPayload* p = payload.get();
    KorDQSustainabilityWebserviceResult* r = result.get();
    EXPECT_EQ(client->SendRequest("GetOskaMissing", p, r), 1);

    const auto requests = server.RequestsTo(ws);
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& req = requests[0];
    EXPECT_EQ(req.Param("userID"), h.user) << req.body;
    EXPECT_EQ(req.Param("ticketTavrel"), h.ticket) << req.body;
    // Param alone could hide a duplicate, so the count proves that the user id
    // "jdoe&processorName=Other" added no second field.
    EXPECT_EQ(req.params.count("processorName"), 1u) << req.body;
    EXPECT_EQ(req.Param("processorName"), "GetOskaMissing");
    // The ticket "T+1&x=y%z w=" would create a field named x if its "&" were sent raw.
    EXPECT_EQ(req.params.count("x"), 0u) << req.body;
    // Only scheme and host remain here; the path is kept in urlTavrel.
    EXPECT_EQ(req.Param("serverTavrel"), "https://plm.example");
    EXPECT_EQ(req.Param("urlTavrel"), "https://plm.example/quenda");  // encoded once, not twice
    EXPECT_EQ(req.Param("10X-Forwarded-Host"), "127.0.0.1:" + std::to_string(server.Port()));
    ExpectNoPieceInTrace(h.ticket);
  }
}

// The processor calls of the utilities object append the same values through AddUserInfo.
TEST_F(UtilitiesTest, ProcessorCallBodiesCarrySessionValuesIntact) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    server.Clear();
    // Puts back the on-premise answers after the clear; the index lookup below depends on them.
    ServeOnPremise();
    server.Script("/morvakpi/Index", {Answer::Json(R"({"status":"done","rows":[]})")});
    boost::json::object session = Session("OnPremise");
    session["args"].as_object()["User"] = h.user;
    session["args"].as_object()["Tk"] = h.ticket;
    // The query puts an "&" into the URL fields too; sent raw, it would show up as a field named
    // b.
    session["tenant"].as_object()["tavrelUrl"] = "https://plm.example/quenda?a=1&b=2";
    UseSession(session);
    TraceOn trace;
    WaitRecorder waits;

    auto u = Make<KorDQSustainabilityWebServicesUtilities>();
    // Stops the case here if the index lookup failed, since the requests checked below go to that
    // index.
    ASSERT_FALSE(u->KPIIndexURL().IsEmpty());
    KorUnicodeString answer;
    KorDQSustainabilityWebServicesUtilities::CallError error;
    EXPECT_EQ(u->CallGetOskaMissingProcessor("Cars", "id1", "GWP", answer, error), 1);

    const auto requests = server.RequestsTo("/morvakpi/Index");
    ASSERT_FALSE(requests.empty());
    // The call may send more than one request, and each has to carry the values intact.
    for (const RecordedRequest& req : requests) {
      EXPECT_EQ(req.Param("userID"), h.user) << req.body;
      EXPECT_EQ(req.Param("ticketTavrel"), h.ticket) << req.body;
      EXPECT_EQ(req.params.count("processorName"), 1u) << req.body;
      EXPECT_EQ(req.Param("processorName"), "GetOskaMissing");
      EXPECT_EQ(req.params.count("b"), 0u) << req.body;
      EXPECT_EQ(req.Param("urlTavrel"), "https://plm.example/quenda?a=1&b=2");
      // The path is dropped, but the query stays and port 443 is written out, unlike the payload's
      // serverTavrel in the test above.
      EXPECT_EQ(req.Param("serverTavrel"), "https://plm.example:443?a=1&b=2");
      EXPECT_EQ(req.Param("shouldCache"), "true");
    }
    ExpectNoPieceInTrace(h.ticket);
  }
}

}  // namespace

// The Tavrel URL's userinfo is for its own host: libcurl sends it there (Basic), but no form body
// carries it to the index host, and the forwarded host is a host name only.
TEST_F(UtilitiesTest, TheTavrelUserinfoStaysWithItsHost) {
  const std::string base = server.Url();  // http://127.0.0.1:PORT
  // The offset of 2 skips the slashes, so the userinfo lands between the scheme and the host and
  // port.
  const std::string withUser = "http://alice:pw-77@" + base.substr(base.find("//") + 2);
  // The lookup is a chain: the preferences name the controller, the controller's serverName names
  // the index host, and the processor call goes there. The userinfo is in the tenant URL, the
  // session's Url and the controller URL, so every step starts from a URL that contains it.
  server.Script("/quenda/webapps/KPIs/assets/AdminPreferences.json",
                {Answer::Json(R"({"preferences":[{"name":"ZandorControllerURL","value":")" + withUser + R"(/zc"}]})")});
  server.Script("/zc/Core/KPICoreWebService", {Answer::Json("{\"serverName\":\"" + EscapedUrl() + "\"}")});
  server.Script("/morvakpi/Index", {Answer::Json(R"({"status":"done","rows":[]})")});
  boost::json::object session = Session("OnPremise");
  session["tenant"].as_object()["tavrelUrl"] = withUser + "/quenda";
  session["args"].as_object()["Url"] = withUser + "/quenda";
  UseSession(session);
  WaitRecorder waits;

  auto u = Make<KorDQSustainabilityWebServicesUtilities>();
  ASSERT_FALSE(u->KPIIndexURL().IsEmpty());
  const auto preferences = server.RequestsTo("/quenda/webapps/KPIs/assets/AdminPreferences.json");
  ASSERT_FALSE(preferences.empty());
  EXPECT_EQ(preferences[0].Header("Authorization"), "Basic YWxpY2U6cHctNzc=");  // alice:pw-77

  KorUnicodeString answer;
  KorDQSustainabilityWebServicesUtilities::CallError error;
  EXPECT_EQ(u->CallGetOskaMissingProcessor("Cars", "id1", "GWP", answer, error), 1);
  const auto calls = server.RequestsTo("/morvakpi/Index");
  ASSERT_FALSE(calls.empty());
  for (const RecordedRequest& req : calls) {
    // Equal to the session's URL with the userinfo removed; host, port and path are unchanged.
    EXPECT_EQ(req.Param("urlTavrel"), base + "/quenda") << req.body;
    EXPECT_EQ(req.Param("serverTavrel"), base) << req.body;
    // Searches the raw body, so the name would be found in a field not compared above as well.
    EXPECT_EQ(req.body.find("alice"), std::string::npos) << req.body;
  }
  auto payload = Make<KorDQSustainabilityRequestPayload>();
  ASSERT_TRUE(payload);
  for (const char* field : {"urlTavrel", "serverTavrel", "10X-Forwarded-Host"}) {
    std::string value;
    payload->GetElement(field, value);
    // Without this check a missing field would pass the search below, as an empty string contains
    // nothing.
    EXPECT_FALSE(value.empty()) << field;
    EXPECT_EQ(value.find("alice"), std::string::npos) << field << ": " << value;
  }
  KorUnicodeString host;
  EXPECT_GE(KorDQSustainabilityToolbox::GetForwardedHost(host), 0);
  // rfind with position 0 is a prefix test: the value must start with the host and port, which
  // leaves no room for userinfo before them.
  EXPECT_EQ(host.Utf8().rfind(base.substr(base.find("//") + 2), 0), 0u) << host.Utf8();
}
