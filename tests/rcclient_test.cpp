// The recurrent-call client: the polling protocol against a loopback service, every wait
// recorded, and the failure rows of each entry point.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorDQTestHelpers.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

namespace {

using Client = KorDQSustainabilityWebserviceRCClient;
using Payload = KorDQSustainabilityRequestPayload;
using Result = KorDQSustainabilityWebserviceResult;
using Callback = KorDQSustainabilityAsyncTaskCB;
using std::chrono::milliseconds;

// Drives the recurrent-call client through its loop and watches it from three sides: the requests
// the server received, the iterations reported to the poll observer, and the waits, each with the
// number of requests seen by then. Serve scripts the answers, and onWait_ runs inside a wait,
// which lets a test arm a failure for the next iteration. An iteration that is observed but
// missing from the requests is one whose exchange never left. The later tests cover refused
// arguments, the single exchange without a loop, and an answer lost for want of memory.
constexpr const char* kWsPath = "/ZandorController/Core/KPIClientWebService";
// A distinctive text, so that a search of the trace for it cannot match anything else by chance.
constexpr const char* kTicket = "RC-secret-ticket";
// Past this many requests the service says "done" whatever the script: a loop that fails to
// stop still ends, and the iteration checks show the fault.
constexpr int kMaxRequests = 12;

// Collects what the library tells the host's poll observer.
struct PollLog {
  // Held by Observe and by the code that reads or clears the calls.
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> calls;
  // Static because the observer is registered as a plain function with a context pointer; the
  // context is the PollLog itself. The operation name is copied into a std::string, so the pointer
  // need not outlive the call.
  static void Observe(void* context, const char* operation, int iteration) {
    auto* log = static_cast<PollLog*>(context);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->calls.emplace_back(operation, iteration);
  }
};

// Sets up a tenant session whose service is the loopback server, and keeps the records the checks
// compare. The observer is registered for exactly the lifetime of the fixture.
class RCClientTest : public PlatformTest {
 protected:
  RCClientTest()
      : waits_([this] { return static_cast<long>(server_.RequestsTo(kWsPath).size()); },
               [this](std::size_t index) {
                 // Most tests leave onWait_ empty, and calling an empty std::function throws.
                 if (onWait_) onWait_(index);
               }) {
    // The members are already built when the constructor body runs, so the address handed over is
    // that of a live log.
    KorDQSustainabilityToolbox::SetPollObserver(&PollLog::Observe, &polls_);
  }
  // The body of a destructor runs before the members go, so the library lets go of polls_ while it
  // still exists.
  ~RCClientTest() override { KorDQSustainabilityToolbox::SetPollObserver(nullptr, nullptr); }

  void SetUp() override {
    PlatformTest::SetUp();
    // The first URL names port 443 on purpose: the sent urlTavrel is expected without it.
    boost::json::object session =
        TenantSession("Cloud1", "https://plm.example:443/quenda", server_.Url() + "/Ardentis");
    SetSecurity(session, {"alice", "Org", "Space", "Role"});
    SetLoginTicketAuth(session, kTicket, "second");
    UseSession(session);
  }

  // The service answers in turn from `answers`.
  void Serve(std::vector<Answer> answers) {
    // Starts the script from its first answer again, as the table test needs for each row.
    served_ = 0;
    // The list is captured by value because the handler goes on running after this method has
    // returned.
    server_.Handle(kWsPath, [this, answers](const RecordedRequest&) {
      const int n = served_++;
      // The cap holds even if the script is longer. Past either end the fixed "done" below is
      // served, so a test that scripts one answer gets "done" from the second request on.
      if (n < static_cast<int>(answers.size()) && n < kMaxRequests) return answers[static_cast<std::size_t>(n)];
      return Answer::Json(R"({"status":"done"})");
    });
  }

  // Gives one value per request that reached the server, in order; iterations whose exchange
  // failed to start leave no entry.
  std::vector<std::string> SentParam(const char* name) const {
    std::vector<std::string> values;
    for (const RecordedRequest& r : server_.RequestsTo(kWsPath)) values.push_back(r.Param(name));
    return values;
  }
  // Unlike SentParam, this also lists iterations that sent nothing. It cannot be const, since it
  // locks the mutex of polls_.
  std::vector<int> ObservedIterations() {
    std::lock_guard<std::mutex> lock(polls_.mutex);
    std::vector<int> out;
    for (const auto& [operation, iteration] : polls_.calls) {
      EXPECT_EQ(operation, "KorDQSustainabilityWebserviceRCClient");
      out.push_back(iteration);
    }
    return out;
  }
  // One 5-second wait after every iteration, the last included: wait i comes once the service
  // has seen `requestsBefore[i]` requests.
  void ExpectWaits(const std::vector<long>& requestsBefore) {
    // Two equal neighbours in requestsBefore mean an iteration without a request: {1, 1, 2} says
    // that the second one sent nothing.
    const auto waits = waits_.Waits();
    // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test
    // runs on.
    ASSERT_EQ(waits.size(), requestsBefore.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
      SCOPED_TRACE("wait " + std::to_string(i));
      EXPECT_EQ(waits[i].duration, milliseconds(5000));
      EXPECT_EQ(waits[i].probe, requestsBefore[i]);
    }
  }
  // Reports made by the client itself (the discovery below it reports on its own).
  static std::size_t ClientReports() {
    // Tells the client's reports from others by the source file name each one carries.
    std::size_t n = 0;
    for (const auto& report : KorPlatformTesting::Assertions())
      if (report.file.find("KorDQSustainabilityWebserviceRCClient.cpp") != std::string::npos) ++n;
    return n;
  }
  // Depends on trace_ having been on since the fixture was built; with no lines recorded the loop
  // would check nothing.
  void ExpectNoTicketInTrace() {
    for (const std::string& line : KorPlatformTesting::TraceLines())
      EXPECT_EQ(line.find(kTicket), std::string::npos) << line;
  }

  LoopbackServer server_;
  TraceOn trace_;
  // Receives the index of the wait, counted from 0. Index 0 is the wait after the first iteration,
  // so a failure armed there hits the second.
  std::function<void(std::size_t)> onWait_;
  // Declared after server_ and onWait_, which its two callbacks use, so those are built before it
  // and destroyed after it.
  WaitRecorder waits_;
  PollLog polls_;
  std::atomic<int> served_{0};
};

// One call per row. Each row checks the stored result, the iterations sent and observed, the
// waits, and the number left in the payload.
TEST_F(RCClientTest, PollsUntilTheAnswerIsNoLongerLoading) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<std::string> iterations;  // as sent
    std::string result;
  };
  const std::string done = R"({"status":"done","value":42})";
  // The iteration lists skip 2, as the schedule does. In the repeated name row only the first of
  // three scripted answers is used, because its last status is "done". The "\0ignored" body is
  // given with its length, 8, since without it the string would end at the leading zero byte. It
  // reads as empty, which ends the call at the second iteration although an empty first answer
  // goes on.
  const Case cases[] = {
      {"done at once", {Answer::Json(done)}, {"1"}, done},
      {"loading and queued in any case",
       {Answer::Json(R"({"status":"LoAdInG"})"), Answer::Json(R"({"status":"QUEUED"})"),
        Answer::Json(R"({"status":"Loading"})"), Answer::Json(done)},
       {"1", "3", "4", "5"},
       done},
      {"a server name forces another round",
       {Answer::Json(R"({"status":"done","serverName":"node-2"})"),
        Answer::Json(R"({"status":"done","serverName":""})")},
       {"1", "3"},
       R"({"status":"done","serverName":""})"},
      {"status of another type ends", {Answer::Json(R"({"status":["loading"]})")}, {"1"}, R"({"status":["loading"]})"},
      {"plain text ends", {Answer::Text(200, "loading")}, {"1"}, "loading"},
      {"no status ends", {Answer::Json(R"({"progress":50})")}, {"1"}, R"({"progress":50})"},
      // Read as the JSON library reads the object: escapes undone, the last of a repeated name,
      // a text cut at a zero byte, and only members of the object itself.
      {"escapes are undone", {Answer::Json(R"({"status":"lo\u0061ding"})"), Answer::Json(done)}, {"1", "3"}, done},
      {"a repeated name counts its last value",
       {Answer::Json(R"({"status":"loading","status":"done"})"), Answer::Json(R"({"status":"done","status":"queued"})"),
        Answer::Json(done)},
       {"1"},
       R"({"status":"loading","status":"done"})"},
      {"a status cut at a zero byte",
       {Answer::Json(R"({"status":"queued\u0000 no more"})"), Answer::Json(done)},
       {"1", "3"},
       done},
      {"a nested status ends",
       {Answer::Json(R"({"result":{"status":"loading"}})")},
       {"1"},
       R"({"result":{"status":"loading"}})"},
      {"an array ends", {Answer::Json(R"([{"status":"loading"}])")}, {"1"}, R"([{"status":"loading"}])"},
      {"empty first answer goes on", {Answer::Json(""), Answer::Json(done)}, {"1", "3"}, done},
      // A body that reads as the empty text in a later iteration ends the call empty.
      {"empty later answer ends",
       {Answer::Json(R"({"status":"loading"})"), Answer::Text(200, std::string("\0ignored", 8))},
       {"1", "3"},
       ""},
      {"error status in the second iteration ends",
       {Answer::Json(R"({"status":"loading"})"), Answer::Text(500, "server exploded")},
       {"1", "3"},
       "server exploded"},
      {"error status ends even while loading",
       {Answer::Json(R"({"status":"loading"})", 503)},
       {"1"},
       R"({"status":"loading"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Clear();
    Serve(c.answers);
    // A recorder for this row alone, so that its waits are counted from zero.
    WaitRecorder waits([this] { return static_cast<long>(server_.RequestsTo(kWsPath).size()); });
    {
      std::lock_guard<std::mutex> lock(polls_.mutex);
      // Iterations observed in earlier rows would otherwise be added to this one's.
      polls_.calls.clear();
    }

    auto client = Make<Client>();
    auto payload = Make<Payload>();
    // Starts with a text so that the row with an empty result proves it was overwritten.
    auto result = Make<Result>(KorUnicodeString("before"));
    ASSERT_TRUE(client && payload && result);
    Payload* p = payload.get();
    Result* r = result.get();
    // The code is 1 even in the rows that end on HTTP status 500 or 503: the exchange itself
    // worked, and the error body becomes the result.
    EXPECT_EQ(client->SendRequest("GetOskaMissing", p, r), 1);
    EXPECT_EQ(result->GetResult().Utf8(), c.result);
    EXPECT_EQ(SentParam("iteration"), c.iterations);

    std::vector<int> expectedIterations;
    for (const std::string& i : c.iterations) expectedIterations.push_back(std::stoi(i));
    EXPECT_EQ(ObservedIterations(), expectedIterations);
    const auto recorded = waits.Waits();
    ASSERT_EQ(recorded.size(), c.iterations.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      EXPECT_EQ(recorded[i].duration, milliseconds(5000));
      // Wait i follows exactly i + 1 requests, so each iteration sends once and then waits.
      EXPECT_EQ(recorded[i].probe, static_cast<long>(i + 1));
    }
    std::string last;
    // The loop writes the iteration into the caller's payload, where the last number stays after
    // the call.
    payload->GetElement("iteration", last);
    EXPECT_EQ(last, c.iterations.back());
  }
  ExpectNoTicketInTrace();
}

// The first call uses two answers, "queued" and "done", and the second call one. The same payload
// serves both, so the second call also shows that the iteration goes back to 1 and the request ID
// is replaced.
TEST_F(RCClientTest, EachCallSendsTheProtocolFieldsWithItsOwnRequestId) {
  Serve({Answer::Json(R"({"status":"queued"})"), Answer::Json(R"({"status":"done"})"),
         Answer::Json(R"({"status":"done"})")});
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>();
  ASSERT_TRUE(client && payload && result);
  payload->SetElement("Domain", "Cars");
  Payload* p = payload.get();
  Result* r = result.get();
  EXPECT_EQ(client->SendRequest("GetOskaMissing", p, r), 1);
  EXPECT_EQ(client->SendRequest("GetOskaMissing", p, r), 1);

  const auto requests = server_.RequestsTo(kWsPath);
  ASSERT_EQ(requests.size(), 3u);
  for (const RecordedRequest& req : requests) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(req.Header("SecurityContext"), "Role.Org.Space");
    EXPECT_EQ(req.Param("processorName"), "GetOskaMissing");
    EXPECT_EQ(req.Param("type"), "RecurrentCall");
    EXPECT_EQ(req.Param("cache"), "-1");
    EXPECT_EQ(req.Param("Domain"), "Cars");
    EXPECT_EQ(req.Param("userID"), "alice");
    EXPECT_EQ(req.Param("ticketTavrel"), kTicket);
    EXPECT_EQ(req.Param("urlTavrel"), "https://plm.example/quenda");  // decoded by the server
    EXPECT_FALSE(req.Param("requestID").empty());
  }
  // Requests 0 and 1 belong to the first call and must share an ID; request 2 belongs to the
  // second and must have another.
  EXPECT_EQ(SentParam("iteration"), (std::vector<std::string>{"1", "3", "1"}));
  EXPECT_EQ(requests[0].Param("requestID"), requests[1].Param("requestID"));
  EXPECT_NE(requests[1].Param("requestID"), requests[2].Param("requestID"));
  ExpectWaits({1, 2, 3});
  ExpectNoTicketInTrace();
}

// The decision is made on what the callback holds, not on whether the last exchange started.
// Iteration 3 fails to start, finds the old "loading" answer, waits and is followed by iteration
// 4, which gets "done".
TEST_F(RCClientTest, FailedExchangeKeepsTheLoopGoingOnThePreviousAnswer) {
  Serve({Answer::Json(R"({"status":"loading"})"), Answer::Json(R"({"status":"done"})")});
  // The second iteration's task cannot start: the callback still holds a successful
  // "loading" answer, so the loop goes on.
  onWait_ = [](std::size_t index) {
    // Armed during the first wait, so that the first iteration goes through and only the next
    // start fails.
    if (index == 0) KorPlatformTesting::FailNextStartAsyncTask(KOR_E_TRANSPORT);
  };
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>();
  ASSERT_TRUE(client && payload && result);
  Payload* p = payload.get();
  Result* r = result.get();
  EXPECT_EQ(client->SendRequest("Proc", p, r), 1);
  // Iteration 3 is missing here but present in the observed list: its number is used up although
  // nothing was sent.
  EXPECT_EQ(SentParam("iteration"), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(ObservedIterations(), (std::vector<int>{1, 3, 4}));
  ExpectWaits({1, 1, 2});
  EXPECT_EQ(result->GetResult().Utf8(), R"({"status":"done"})");
  EXPECT_EQ(ClientReports(), 1u);
}

// Two failures in a row, at different stages of an exchange, do not add up to an end. Iterations 3
// and 4 send nothing, and iteration 5 is the second request the server sees.
TEST_F(RCClientTest, FailuresPollOnUntilAnExchangeSucceedsAgain) {
  Serve({Answer::Json(R"({"status":"loading"})")});
  // After the first answer, one task cannot be created and the next cannot start; the
  // callback keeps its "loading" answer throughout, and the fourth round is served "done".
  onWait_ = [](std::size_t index) {
    if (index == 0) KorPlatformTesting::FailNextCreatePhysicalTask(KOR_E_OUTOFMEMORY);
    if (index == 1) KorPlatformTesting::FailNextStartAsyncTask(KOR_E_TRANSPORT);
  };
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>();
  auto callback = Make<Callback>();
  ASSERT_TRUE(client && payload && result && callback);
  KorDQSustainabilityConnector* connector = nullptr;
  // The test passes the client's own connector back to it and does not release it.
  client->GetConnector(connector);
  Payload* p = payload.get();
  Result* r = result.get();
  Callback* cb = callback.get();
  EXPECT_EQ(client->GetAdvancement(connector, p, cb, r), 1);
  EXPECT_EQ(SentParam("iteration"), (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(ObservedIterations(), (std::vector<int>{1, 3, 4, 5}));
  // Three waits at a count of 1: the one after the first answer and those of the two failed
  // iterations.
  ExpectWaits({1, 1, 1, 2});
  // One report for each of the two failures.
  EXPECT_EQ(ClientReports(), 2u);
}

// With no earlier answer to fall back on, a failure ends the loop and its code is returned. The
// wait still takes place, and the result is emptied instead of keeping "before".
TEST_F(RCClientTest, FirstExchangeFailingEndsWithItsCode) {
  Serve({Answer::Json(R"({"status":"loading"})")});
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>(KorUnicodeString("before"));
  ASSERT_TRUE(client && payload && result);
  Payload* p = payload.get();
  Result* r = result.get();
  // Armed just before the call, not in onWait_, because it must hit the first iteration.
  KorPlatformTesting::FailNextStartAsyncTask(KOR_E_TRANSPORT);
  EXPECT_EQ(client->SendRequest("Proc", p, r), KOR_E_TRANSPORT);
  EXPECT_TRUE(server_.RequestsTo(kWsPath).empty());
  EXPECT_EQ(result->GetResult().Utf8(), "");
  ExpectWaits({0});
}

// The session is emptied before the client is made, so its connector finds no endpoint. This is
// found inside the iteration and not by the argument checks, hence one wait and an emptied result.
TEST_F(RCClientTest, ConnectorWithoutEndpointSendsNothing) {
  UseSession(boost::json::object{});
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>(KorUnicodeString("before"));
  ASSERT_TRUE(client && payload && result);
  Payload* p = payload.get();
  Result* r = result.get();
  // Making the client may already have reported the missing endpoint; only what the call itself
  // reports is to be counted.
  KorPlatformTesting::ClearAssertions();
  EXPECT_EQ(client->SendRequest("Proc", p, r), KOR_E_UNEXPECTED);
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_EQ(result->GetResult().Utf8(), "");  // the loop ran: the (empty) last answer is stored
  ExpectWaits({0});
  EXPECT_EQ(ClientReports(), 1u);
}

// GetAdvancement is the loop without the preparation that SendRequest does: it sets the iteration
// and leaves the other fields to the caller.
TEST_F(RCClientTest, GetAdvancementSendsThePayloadAsPreparedFromIterationOne) {
  Serve({Answer::Json(R"({"status":"loading"})"), Answer::Json(R"({"status":"Done"})")});
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>();
  auto callback = Make<Callback>();
  ASSERT_TRUE(client && payload && result && callback);
  // Overwritten by the loop: the requests carry 1 and 3, not 7.
  payload->SetElement("iteration", "7");
  payload->SetElement("custom", "x");
  KorDQSustainabilityConnector* connector = nullptr;
  client->GetConnector(connector);
  Payload* p = payload.get();
  Result* r = result.get();
  Callback* cb = callback.get();
  EXPECT_EQ(client->GetAdvancement(connector, p, cb, r), 1);
  EXPECT_EQ(SentParam("iteration"), (std::vector<std::string>{"1", "3"}));
  const auto requests = server_.RequestsTo(kWsPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Param("custom"), "x");
  // SendRequest adds these two fields, so their absence shows that the payload went out as the
  // caller left it.
  EXPECT_FALSE(requests[0].params.count("processorName"));
  EXPECT_FALSE(requests[0].params.count("requestID"));
  EXPECT_EQ(result->GetResult().Utf8(), R"({"status":"Done"})");
  ExpectWaits({1, 2});
}

// The order of the checks shows in the payload. A null payload, connector, callback or result
// given to GetAdvancement changes nothing, while SendRequest fills in the protocol fields before
// it finds that the result is null.
TEST_F(RCClientTest, NullArgumentsAreRefusedBeforeAnythingIsSent) {
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>(KorUnicodeString("before"));
  auto callback = Make<Callback>();
  ASSERT_TRUE(client && payload && result && callback);
  KorDQSustainabilityConnector* connector = nullptr;
  client->GetConnector(connector);
  // Taken before the refused calls, to compare with the payload after them.
  const std::string body = payload->toString().Utf8();

  Payload* p = payload.get();
  Result* r = result.get();
  Callback* cb = callback.get();
  Payload* noPayload = nullptr;
  Result* noResult = nullptr;
  Callback* noCallback = nullptr;
  KorDQSustainabilityConnector* noConnector = nullptr;

  EXPECT_EQ(client->SendRequest("Proc", noPayload, r), KOR_E_FAIL);
  EXPECT_EQ(client->GetAdvancement(noConnector, p, cb, r), KOR_E_FAIL);
  EXPECT_EQ(client->GetAdvancement(connector, noPayload, cb, r), KOR_E_FAIL);
  EXPECT_EQ(client->GetAdvancement(connector, p, noCallback, r), KOR_E_FAIL);
  EXPECT_EQ(client->GetAdvancement(connector, p, cb, noResult), KOR_E_FAIL);
  // Has to come before the null result case below, which does change the payload.
  EXPECT_EQ(payload->toString().Utf8(), body);

  // A null result: the payload already holds the protocol fields, and nothing is sent.
  EXPECT_EQ(client->SendRequest("Proc", p, noResult), KOR_E_FAIL);
  std::string field;
  payload->GetElement("processorName", field);
  EXPECT_EQ(field, "Proc");

  // The callback cannot be made: the same.
  auto fresh = Make<Payload>();
  ASSERT_TRUE(fresh);
  Payload* f = fresh.get();
  // Armed after the payload is made, so that the allocation that fails is the callback inside
  // SendRequest.
  KorPlatformTesting::FailNextComponentAllocation(1);
  EXPECT_EQ(client->SendRequest("Other", f, r), KOR_E_FAIL);
  // The type field shows that the payload had been prepared by the time the callback was needed.
  fresh->GetElement("type", field);
  EXPECT_EQ(field, "RecurrentCall");

  EXPECT_EQ(result->GetResult().Utf8(), "before");
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_TRUE(waits_.Waits().empty());
}

// The connector is fetched before the payload is prepared, so here, unlike with a null result, the
// payload keeps its text.
TEST_F(RCClientTest, ClientWithoutConnectorRefuses) {
  auto payload = Make<Payload>();
  auto result = Make<Result>(KorUnicodeString("before"));
  ASSERT_TRUE(payload && result);
  const std::string body = payload->toString().Utf8();
  Payload* p = payload.get();
  Result* r = result.get();
  {
    KorPlatformTesting::FailNextComponentAllocation(1);
    Client client;  // on the stack: its connector is the one allocation, made to fail
    EXPECT_EQ(client.SendRequest("Proc", p, r), KOR_E_FAIL);
  }
  {
    // A client whose GetConnector fails passes its code on.
    struct BrokenClient : Client {
      // SendRequest gets its connector through this virtual method, so the override is enough to
      // make it fail, and its own code comes back in place of a general KOR_E_FAIL.
      KorHRESULT GetConnector(KorDQSustainabilityConnector*& connector) override {
        connector = nullptr;
        return KOR_E_ACCESSDENIED;
      }
    };
    auto broken = Make<BrokenClient>();
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->SendRequest("Proc", p, r), KOR_E_ACCESSDENIED);
  }
  EXPECT_EQ(payload->toString().Utf8(), body);
  EXPECT_EQ(result->GetResult().Utf8(), "before");
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_TRUE(waits_.Waits().empty());
}

// This overload makes a single exchange: it takes a finished body, leaves the answer in the
// callback, and neither polls nor waits.
TEST_F(RCClientTest, OneExchangeChecksItsConnector) {
  server_.Script(kWsPath, {Answer::Json(R"({"status":"done"})")});
  auto client = Make<Client>();
  auto callback = Make<Callback>();
  ASSERT_TRUE(client && callback);
  KorDQSustainabilityConnector* connector = nullptr;
  client->GetConnector(connector);
  Callback* cb = callback.get();

  EXPECT_EQ(client->SendRequest(connector, "a=1", cb), 1);
  const auto sent = KorPlatformTesting::SentRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, 0);
  EXPECT_EQ(sent[0].url, server_.Url() + kWsPath);
  EXPECT_EQ(sent[0].postData, "a=1");
  EXPECT_EQ(cb->GetAnswer().Utf8(), R"({"status":"done"})");

  // An empty body leaves the post data unset.
  KorPlatformTesting::ClearSentRequests();
  EXPECT_EQ(client->SendRequest(connector, "", cb), 1);
  ASSERT_EQ(KorPlatformTesting::SentRequests().size(), 1u);
  // An unset body is not the same as an empty one, so the flag is checked and not the text.
  EXPECT_FALSE(KorPlatformTesting::SentRequests()[0].hasPostData);

  KorPlatformTesting::ClearSentRequests();
  KorPlatformTesting::ClearAssertions();
  KorDQSustainabilityConnector* none = nullptr;
  EXPECT_EQ(client->SendRequest(none, "a=1", cb), KOR_E_UNEXPECTED);
  // Together with the next line this shows that the client made the one report and nothing else
  // reported.
  EXPECT_EQ(KorPlatformTesting::Assertions().size(), 1u);
  EXPECT_EQ(ClientReports(), 1u);

  UseSession(boost::json::object{});
  // Made after the session was emptied, so it has no endpoint, unlike the client's connector,
  // which was used with the full session.
  auto empty = Make<KorDQSustainabilityConnector>();
  ASSERT_TRUE(empty);
  KorDQSustainabilityConnector* e = empty.get();
  // Drops whatever making the connector reported, before the client's own report is counted.
  KorPlatformTesting::ClearAssertions();
  EXPECT_EQ(client->SendRequest(e, "a=1", cb), KOR_E_UNEXPECTED);
  EXPECT_EQ(ClientReports(), 1u);
  EXPECT_TRUE(KorPlatformTesting::SentRequests().empty());
  EXPECT_TRUE(waits_.Waits().empty());
}

}  // namespace

// A task that cannot start leaves the loop going, but an answer that arrived and could not be
// stored ends it: the code is KOR_E_OUTOFMEMORY and the result is not written.
TEST_F(RCClientTest, AnAnswerLostForWantOfMemoryEndsTheCallAndLeavesTheResult) {
  // The second answer arrives but cannot be kept: the first ("loading") is no final answer.
  Serve({Answer::Json(R"({"status":"loading"})"), Answer::Json(R"({"status":"done"})")});
  onWait_ = [](std::size_t index) {
    // Armed in the first wait, so the "loading" answer is stored normally and the allocation for
    // the second one fails.
    if (index == 0) KorPlatformTesting::FailNextAnswerAllocation();
  };
  auto client = Make<Client>();
  auto payload = Make<Payload>();
  auto result = Make<Result>();
  auto callback = Make<Callback>();
  ASSERT_TRUE(client && payload && result && callback);
  result->SetResult("kept");
  KorDQSustainabilityConnector* connector = nullptr;
  client->GetConnector(connector);
  Payload* p = payload.get();
  Result* r = result.get();
  Callback* cb = callback.get();
  EXPECT_EQ(client->GetAdvancement(connector, p, cb, r), KOR_E_OUTOFMEMORY);
  // Contrast with a first exchange that fails to start, where the result is emptied.
  EXPECT_EQ(result->GetResult().Utf8(), "kept");
  // Iteration 3 did reach the server, so the loss happened on the way back and the client does not
  // ask again.
  EXPECT_EQ(SentParam("iteration"), (std::vector<std::string>{"1", "3"}));
}
