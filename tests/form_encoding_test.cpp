// Session values in form bodies: user ids, tickets and server URLs holding "&", "=", "+", "%"
// or blanks reach the server exactly as they are, add no field, and never show in the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "UtilitiesFixture.h"

namespace {

struct Hostile {
  const char* what;
  std::string user;
  std::string ticket;
};

const Hostile kHostile[] = {
    {"user id that adds a field", "jdoe&processorName=Other", "TK-plain"},
    {"ticket with every form character", "jdoe", "T+1&x=y%z w="},
    {"blank and percent in the user id", "j doe 100%", "a=b"},
    {"user id beyond ASCII", "jos\xC3\xA9", "%41%2B"},
};

// The pieces of a ticket after a form separator: none may appear in the trace either.
std::vector<std::string> Pieces(const std::string& ticket) {
  std::vector<std::string> pieces{ticket};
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
    server.Script(ws, {Answer::Json(R"({"status":"done"})")});
    boost::json::object session = TenantSession("Cloud1", "https://plm.example/quenda", server.Url() + "/Ardentis");
    SetSecurity(session, {h.user, "Org", "Space", "Role"});
    SetLoginTicketAuth(session, h.ticket, "second");
    UseSession(session);
    TraceOn trace;
    WaitRecorder waits;

    auto client = Make<KorDQSustainabilityWebserviceRCClient>();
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
    EXPECT_EQ(req.params.count("processorName"), 1u) << req.body;
    EXPECT_EQ(req.Param("processorName"), "GetOskaMissing");
    EXPECT_EQ(req.params.count("x"), 0u) << req.body;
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
    ServeOnPremise();
    server.Script("/morvakpi/Index", {Answer::Json(R"({"status":"done","rows":[]})")});
    boost::json::object session = Session("OnPremise");
    session["args"].as_object()["User"] = h.user;
    session["args"].as_object()["Tk"] = h.ticket;
    session["tenant"].as_object()["tavrelUrl"] = "https://plm.example/quenda?a=1&b=2";
    UseSession(session);
    TraceOn trace;
    WaitRecorder waits;

    auto u = Make<KorDQSustainabilityWebServicesUtilities>();
    ASSERT_FALSE(u->KPIIndexURL().IsEmpty());
    KorUnicodeString answer;
    KorDQSustainabilityWebServicesUtilities::CallError error;
    EXPECT_EQ(u->CallGetOskaMissingProcessor("Cars", "id1", "GWP", answer, error), 1);

    const auto requests = server.RequestsTo("/morvakpi/Index");
    ASSERT_FALSE(requests.empty());
    for (const RecordedRequest& req : requests) {
      EXPECT_EQ(req.Param("userID"), h.user) << req.body;
      EXPECT_EQ(req.Param("ticketTavrel"), h.ticket) << req.body;
      EXPECT_EQ(req.params.count("processorName"), 1u) << req.body;
      EXPECT_EQ(req.Param("processorName"), "GetOskaMissing");
      EXPECT_EQ(req.params.count("b"), 0u) << req.body;
      EXPECT_EQ(req.Param("urlTavrel"), "https://plm.example/quenda?a=1&b=2");
      EXPECT_EQ(req.Param("serverTavrel"), "https://plm.example:443?a=1&b=2");
      EXPECT_EQ(req.Param("shouldCache"), "true");
    }
    ExpectNoPieceInTrace(h.ticket);
  }
}

}  // namespace
