// The connector (endpoint, default headers, the connector form of SendRequest) and the
// clients that own one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebserviceNRCClient.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorDQTestHelpers.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

namespace {

using Connector = KorDQSustainabilityConnector;
constexpr const char* kWsPath = "/ZandorController/Core/KPIClientWebService";
constexpr const char* kFormLine = "Content-Type:application/x-www-form-urlencoded; charset=UTF-8";

std::vector<std::string> Lines(KorDQSustainabilityRequestHeaders* headers) {
  std::vector<std::string> lines;
  if (!headers) return lines;
  for (const KorUnicodeString& line : headers->toOmxArray()) lines.push_back(line.Utf8());
  std::sort(lines.begin(), lines.end());
  return lines;
}
std::vector<std::string> Lines(Connector& connector) {
  KorDQSustainabilityRequestHeaders* headers = nullptr;
  EXPECT_EQ(connector.GetHeaders(headers), 0);
  return Lines(headers);
}
std::string Endpoint(Connector& connector) {
  KorUnicodeString endpoint("stale");
  EXPECT_EQ(connector.GetCoreWebServiceEndPoint(endpoint), 1);
  return endpoint.Utf8();
}

class ConnectorTest : public PlatformTest {
 protected:
  // A cloud tenant whose analytics service is the loopback server.
  void UseCloud(bool withSecurity = true) {
    boost::json::object session = TenantSession("Cloud1", "https://plm.example/quenda", server_.Url() + "/Ardentis");
    if (withSecurity) SetSecurity(session, {"alice", "Org", "Space", "Role"});
    UseSession(session);
  }
  std::string ServiceUrl() const { return server_.Url() + kWsPath; }

  LoopbackServer server_;
};

TEST_F(ConnectorTest, ResolvesEndpointAndDefaultHeaders) {
  UseCloud();
  auto connector = Make<Connector>();
  ASSERT_TRUE(connector);
  EXPECT_EQ(Endpoint(*connector), ServiceUrl());
  EXPECT_EQ(Lines(*connector), (std::vector<std::string>{kFormLine, "SecurityContext:Role.Org.Space"}));

  UseCloud(false);
  auto withoutContext = Make<Connector>();
  ASSERT_TRUE(withoutContext);
  EXPECT_EQ(Lines(*withoutContext), std::vector<std::string>{kFormLine});
}

TEST_F(ConnectorTest, MissingEndpointIsLookedForAgainAndThenKept) {
  UseSession(boost::json::object{});
  auto connector = Make<Connector>();
  ASSERT_TRUE(connector);
  EXPECT_EQ(Endpoint(*connector), "");
  EXPECT_EQ(Endpoint(*connector), "");

  UseCloud();
  EXPECT_EQ(Endpoint(*connector), ServiceUrl());
  UseSession(boost::json::object{});
  EXPECT_EQ(Endpoint(*connector), ServiceUrl());
}

// On premises, administration preferences that name no usable controller leave the
// connector without an endpoint (not the bare service path), the payload without a
// forwarded host, and a recurrent call without a single request.
TEST_F(ConnectorTest, OnPremiseWithoutAControllerThereIsNoEndpoint) {
  const char* const bodies[] = {
      R"({"preferences":[]})",
      "",
      R"({"preferences":[{"name":"ZandorControllerURL","value":"file:///etc/passwd?"}]})",
      R"({"preferences":[{"name":"ZandorControllerURL","value":"//ctrl.example"}]})",
  };
  boost::json::object session = TenantSession("OnPremise", server_.Url(), "");
  SetSecurity(session, {"alice", "Org", "Space", "Role"});
  UseSession(session);
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    server_.Clear();
    server_.Script("/webapps/KPIs/assets/AdminPreferences.json", {Answer::Json(body)});
    server_.Script("/Core/KPIClientWebService", {Answer::Json(R"({"status":"done"})")});

    auto connector = Make<Connector>();
    ASSERT_TRUE(connector);
    EXPECT_EQ(Endpoint(*connector), "");

    auto payload = Make<KorDQSustainabilityRequestPayload>();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->toString().Utf8().find("10X-Forwarded-Host"), std::string::npos) << payload->toString().Utf8();

    WaitRecorder waits;
    auto client = Make<KorDQSustainabilityWebserviceRCClient>();
    auto result = Make<KorDQSustainabilityWebserviceResult>();
    ASSERT_TRUE(client && result);
    KorDQSustainabilityRequestPayload* p = payload.get();
    KorDQSustainabilityWebserviceResult* r = result.get();
    EXPECT_EQ(client->SendRequest("AnyProcessor", p, r), KOR_E_UNEXPECTED);
    for (const RecordedRequest& req : server_.Requests())
      EXPECT_EQ(req.path, "/webapps/KPIs/assets/AdminPreferences.json") << "sent to " << req.target;
  }
}

TEST_F(ConnectorTest, SetHeaderStoresAndReplaces) {
  UseCloud();
  auto connector = Make<Connector>();
  ASSERT_TRUE(connector);
  EXPECT_EQ(connector->SetHeader("X-Extra", "1"), 0);
  EXPECT_EQ(connector->SetHeader("SecurityContext", "Other.Ctx.Here"), 0);
  EXPECT_EQ(Lines(*connector), (std::vector<std::string>{kFormLine, "SecurityContext:Other.Ctx.Here", "X-Extra:1"}));
}

TEST_F(ConnectorTest, WithoutHeaderSetNothingIsStored) {
  UseCloud();
  auto unrelated = Make<KorDQSustainabilityRequestHeaders>();
  ASSERT_TRUE(unrelated);
  // The connector lives on the stack, so the one component allocation it makes is its header
  // set, and that is the one made to fail.
  KorPlatformTesting::FailNextComponentAllocation(1);
  Connector connector;
  KorDQSustainabilityRequestHeaders* headers = unrelated.get();  // must be overwritten
  EXPECT_EQ(connector.GetHeaders(headers), 0);
  EXPECT_EQ(headers, nullptr);
  EXPECT_EQ(connector.SetHeader("X-Extra", "1"), KOR_E_FAIL);
  EXPECT_EQ(Endpoint(connector), ServiceUrl());
}

TEST_F(ConnectorTest, CopiesShareTheHeaderSet) {
  UseCloud();
  auto source = Make<Connector>();
  ASSERT_TRUE(source);
  auto copy = Make<Connector>(*source);
  ASSERT_TRUE(copy);
  EXPECT_EQ(Endpoint(*copy), ServiceUrl());

  UseSession(boost::json::object{});
  auto target = Make<Connector>();
  ASSERT_TRUE(target);
  const long before = KorPlatformTesting::LiveComponents();
  *target = *source;
  EXPECT_EQ(KorPlatformTesting::LiveComponents(), before - 1);  // the target's own set is gone
  EXPECT_EQ(Endpoint(*target), ServiceUrl());
  Connector& self = *target;
  *target = self;
  EXPECT_EQ(Endpoint(*target), ServiceUrl());

  KorDQSustainabilityRequestHeaders *a = nullptr, *b = nullptr, *c = nullptr;
  source->GetHeaders(a);
  copy->GetHeaders(b);
  target->GetHeaders(c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  target->SetHeader("X-Shared", "yes");
  EXPECT_EQ(Lines(*source), (std::vector<std::string>{kFormLine, "SecurityContext:Role.Org.Space", "X-Shared:yes"}));

  // Each holder releases its own reference: the set outlives the first two.
  source.reset();
  copy.reset();
  EXPECT_EQ(Lines(*target), (std::vector<std::string>{kFormLine, "SecurityContext:Role.Org.Space", "X-Shared:yes"}));
}

TEST_F(ConnectorTest, SendRequestPostsToTheEndpointWithTheHeaders) {
  UseCloud();
  server_.Script(kWsPath, {Answer::Json(R"({"status":"done"})")});
  auto connector = Make<Connector>();
  auto callback = Make<KorDQSustainabilityAsyncTaskCB>();
  ASSERT_TRUE(connector && callback);
  Connector* c = connector.get();
  KorDQSustainabilityAsyncTaskCB* cb = callback.get();
  EXPECT_EQ(KorDQSustainabilityToolbox::SendRequest(c, "a=1&b=2", cb), 1);
  EXPECT_TRUE(cb->GetStatus());
  EXPECT_EQ(cb->GetAnswer().Utf8(), R"({"status":"done"})");

  const auto received = server_.RequestsTo(kWsPath);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, "a=1&b=2");
  EXPECT_EQ(received[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(received[0].Header("SecurityContext"), "Role.Org.Space");

  Connector* none = nullptr;
  KorPlatformTesting::ClearSentRequests();
  EXPECT_EQ(KorDQSustainabilityToolbox::SendRequest(none, "a=1", cb), KOR_E_FAIL);
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_EQ(cb->GetAnswer().Utf8(), R"({"status":"done"})");
}

// ---------------------------------------------------------------------------------------------
// Clients

class ClientTest : public ConnectorTest {};

template <class Client>
void CheckSharing() {
  auto first = Make<Client>();
  ASSERT_TRUE(first);
  KorDQSustainabilityConnector *c1 = nullptr, *again = nullptr;
  EXPECT_EQ(first->GetConnector(c1), 0);
  ASSERT_NE(c1, nullptr);
  first->GetConnector(again);
  EXPECT_EQ(again, c1);

  // A copy shares the connector, with a reference of its own.
  auto copy = Make<Client>(*first);
  ASSERT_TRUE(copy);
  KorDQSustainabilityConnector* c2 = nullptr;
  copy->GetConnector(c2);
  EXPECT_EQ(c2, c1);

  // Assignment: the target's former connector (and its header set) goes at once.
  auto target = Make<Client>();
  ASSERT_TRUE(target);
  const long before = KorPlatformTesting::LiveComponents();
  *target = *first;
  EXPECT_EQ(KorPlatformTesting::LiveComponents(), before - 2);
  KorDQSustainabilityConnector* c3 = nullptr;
  target->GetConnector(c3);
  EXPECT_EQ(c3, c1);
  Client& self = *target;
  *target = self;
  target->GetConnector(c3);
  EXPECT_EQ(c3, c1);

  first.reset();
  copy.reset();
  KorUnicodeString endpoint;
  EXPECT_EQ(c3->GetCoreWebServiceEndPoint(endpoint), 1);  // still alive through the target
}

TEST_F(ClientTest, ClientsShareTheirConnector) {
  UseCloud();
  {
    SCOPED_TRACE("non-recurrent");
    CheckSharing<KorDQSustainabilityWebserviceNRCClient>();
  }
  {
    SCOPED_TRACE("recurrent");
    CheckSharing<KorDQSustainabilityWebserviceRCClient>();
  }
}

TEST_F(ClientTest, NonRecurrentSendIsNotImplementedAndTouchesNothing) {
  UseCloud();
  auto client = Make<KorDQSustainabilityWebserviceNRCClient>();
  auto payload = Make<KorDQSustainabilityRequestPayload>();
  auto result = Make<KorDQSustainabilityWebserviceResult>(KorUnicodeString("before"));
  ASSERT_TRUE(client && payload && result);
  const std::string body = payload->toString().Utf8();
  KorDQSustainabilityRequestPayload* p = payload.get();
  KorDQSustainabilityWebserviceResult* r = result.get();
  KorPlatformTesting::ClearSentRequests();
  EXPECT_EQ(client->SendRequest("GetOskaMissing", p, r), KOR_E_NOTIMPL);
  EXPECT_EQ(p, payload.get());
  EXPECT_EQ(payload->toString().Utf8(), body);
  EXPECT_EQ(result->GetResult().Utf8(), "before");
  KorDQSustainabilityRequestPayload* noPayload = nullptr;
  KorDQSustainabilityWebserviceResult* noResult = nullptr;
  EXPECT_EQ(client->SendRequest("", noPayload, noResult), KOR_E_NOTIMPL);
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ClientTest, ClientWhoseConnectorCouldNotBeMadeHasNone) {
  UseCloud();
  auto unrelated = Make<Connector>();
  ASSERT_TRUE(unrelated);
  KorPlatformTesting::FailNextComponentAllocation(1);
  KorDQSustainabilityWebserviceNRCClient client;              // on the stack: its connector is the one allocation
  KorDQSustainabilityConnector* connector = unrelated.get();  // must be overwritten
  EXPECT_EQ(client.GetConnector(connector), 0);
  EXPECT_EQ(connector, nullptr);
}

}  // namespace
