// The recurrent-call client against a service that keeps answering "loading" (or "queued", or
// naming another server) over real HTTP: the loop goes on, one 5-second wait after every
// iteration, until the answer changes, and a service that never changes cannot hold the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorDQTestHelpers.h"
#include "KorPlatformTesting.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kWsPath = "/ZandorController/Core/KPIClientWebService";

class NeverEndingServiceTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    boost::json::object session = TenantSession("Cloud1", "https://plm.example:443/quenda", server.Url() + "/Ardentis");
    SetSecurity(session, {"alice", "Org", "Space", "Role"});
    SetLoginTicketAuth(session, "rc-ticket", "second");
    UseSession(session);
  }
  LoopbackServer server;
};

TEST_F(NeverEndingServiceTest, TheTestEndsTheLoopAfterAGivenNumberOfWaits) {
  // After this many waits the service changes its answer; the loop must then end after one
  // more iteration.
  constexpr std::size_t kWaitsBeforeTheEnd = 7;
  // Whatever happens, the service gives up after this many requests, so a loop that ignores
  // the answers still ends and the counts below show the fault.
  constexpr int kHardLimit = 40;
  const std::string done = R"({"status":"done","value":1})";

  struct Case {
    const char* what;
    Answer forever;
    Answer last;
    std::string result;
  } cases[] = {
      {"loading, then done", Answer::Json(R"({"status":"loading"})"), Answer::Json(done), done},
      {"queued in capitals, then done", Answer::Json(R"({"status":"QUEUED"})"), Answer::Json(done), done},
      {"a server name, then done", Answer::Json(R"({"status":"done","serverName":"node-2"})"), Answer::Json(done),
       done},
      {"loading, then an error status", Answer::Json(R"({"status":"loading"})"),
       Answer::Json(R"({"status":"loading","error":"gave up"})", 500), R"({"status":"loading","error":"gave up"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Clear();
    std::atomic<bool> finish{false};
    std::atomic<int> served{0};
    server.Handle(kWsPath, [&](const RecordedRequest&) {
      if (++served > kHardLimit) return Answer::Json(R"({"status":"gave up"})");
      return finish.load() ? c.last : c.forever;
    });
    WaitRecorder waits([this] { return static_cast<long>(server.RequestsTo(kWsPath).size()); },
                       [&](std::size_t index) {
                         if (index + 1 == kWaitsBeforeTheEnd) finish = true;
                       });

    auto client = Make<KorDQSustainabilityWebserviceRCClient>();
    auto payload = Make<KorDQSustainabilityRequestPayload>();
    auto result = Make<KorDQSustainabilityWebserviceResult>();
    KorDQSustainabilityRequestPayload* p = payload.get();
    KorDQSustainabilityWebserviceResult* r = result.get();
    EXPECT_EQ(client->SendRequest("GetOskaMissing", p, r), 1);
    EXPECT_EQ(result->GetResult().Utf8(), c.result);

    // Iterations 1, 3, 4, ...: one more than the waits the test let pass before the end.
    const auto requests = server.RequestsTo(kWsPath);
    std::vector<std::string> iterations;
    for (const RecordedRequest& req : requests) iterations.push_back(req.Param("iteration"));
    std::vector<std::string> expected{"1"};
    for (std::size_t i = 1; i <= kWaitsBeforeTheEnd; ++i) expected.push_back(std::to_string(i + 2));
    EXPECT_EQ(iterations, expected);

    // Every iteration ends with a 5-second wait, the last one included.
    const auto recorded = waits.Waits();
    ASSERT_EQ(recorded.size(), kWaitsBeforeTheEnd + 1);
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      EXPECT_EQ(recorded[i].duration, milliseconds(5000));
      EXPECT_EQ(recorded[i].probe, static_cast<long>(i + 1));
    }
    EXPECT_TRUE(KorPlatformTesting::Assertions().empty());
    server.Clear();  // the handler refers to this iteration's state
  }
}

}  // namespace
