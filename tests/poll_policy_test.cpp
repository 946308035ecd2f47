// Poll policies of the recurrent-call client and of the utilities object's processor calls:
// deadline, cancellation and consecutive failures, each with its waits recorded, and the
// default policy that changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KorCancellation.h"
#include "KorDQSustainabilityPollPolicy.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "UtilitiesFixture.h"

namespace {

using std::chrono::milliseconds;
using Utilities = KorDQSustainabilityWebServicesUtilities;

constexpr const char* kWsPath = "/ZandorController/Core/KPIClientWebService";
constexpr const char* kIndex = "/morvakpi/Index";
const std::string kLoading = R"({"status":"loading"})";

// What a case does at each recorded wait (its index), with the call's cancellation at hand.
using OnWait = std::function<void(std::size_t, KorCancellation&)>;

struct Case {
  const char* what;
  KorDQSustainabilityPollPolicy policy;  // its cancellation is set by the test
  bool useCancellation;
  bool cancelBefore;
  OnWait onWait;
  KorHRESULT code;
  std::size_t requests;
  std::vector<milliseconds> waits;  // exactly, or each at most the first when `waitsAtMost`
  bool waitsAtMost;
  bool raisesNothing;
};

KorDQSustainabilityPollPolicy Policy(milliseconds deadline, int failures) {
  KorDQSustainabilityPollPolicy p;
  p.deadline = deadline;
  p.maxConsecutiveFailures = failures;
  return p;
}

// The recorded waits of a case, compared as the case says.
void ExpectWaits(const WaitRecorder& recorder, const Case& c) {
  const auto waits = recorder.Waits();
  ASSERT_EQ(waits.size(), c.waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE("wait " + std::to_string(i));
    if (c.waitsAtMost)
      EXPECT_LE(waits[i].duration, c.waits[i]);
    else
      EXPECT_EQ(waits[i].duration, c.waits[i]);
  }
}

// Past the deadline of the cases below, however quick the machine.
void SleepPastTheDeadline(std::size_t, KorCancellation&) { std::this_thread::sleep_for(milliseconds(40)); }
// The next exchanges cannot start their task, for the first `n` waits.
OnWait FailTasksAtWaits(std::size_t n) {
  return [n](std::size_t index, KorCancellation&) {
    if (index < n) KorPlatformTesting::FailNextStartAsyncTask(KOR_E_TRANSPORT);
  };
}

TEST_F(UtilitiesTest, RecurrentCallClientFollowsItsPollPolicy) {
  const milliseconds five(5000);
  const Case cases[] = {
      {"default policy: polls until the answer says done",
       {},
       false,
       false,
       nullptr,
       1,
       4,
       {five, five, five, five},
       false,
       true},
      {"cancelled during the second wait",
       {},
       true,
       false,
       [](std::size_t index, KorCancellation& stop) {
         if (index == 1) stop.Cancel();
       },
       KOR_E_CANCELLED,
       2,
       {five, five},
       false,
       true},
      {"cancelled before the call: nothing is sent", {}, true, true, nullptr, KOR_E_CANCELLED, 0, {}, false, true},
      {"deadline: the wait is cut and no exchange follows",
       Policy(milliseconds(20), 0),
       false,
       false,
       SleepPastTheDeadline,
       KOR_E_DEADLINE,
       1,
       {milliseconds(20)},
       true,
       true},
      {"a far deadline changes nothing",
       Policy(std::chrono::hours(1), 0),
       false,
       false,
       nullptr,
       1,
       4,
       {five, five, five, five},
       false,
       true},
      // The callback keeps its last "loading" answer, so without a limit this goes on as long
      // as tasks fail (eight here); with one, it ends at the third failure in a row, at once.
      {"three failed exchanges in a row end the call",
       Policy(milliseconds(0), 3),
       false,
       false,
       FailTasksAtWaits(8),
       KOR_E_TRANSPORT,
       1,
       {five, five, five},
       false,
       true},
      {"without a limit failures poll on",
       {},
       false,
       false,
       FailTasksAtWaits(8),
       1,
       4,
       std::vector<milliseconds>(12, five),
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Clear();
    int served = 0;
    // Three times "loading", then done; past twelve requests always done, so a loop that
    // fails to stop still ends.
    server.Handle(kWsPath, [&served](const RecordedRequest&) {
      return Answer::Json(++served <= 3 ? kLoading : R"({"status":"done"})");
    });
    boost::json::object session = TenantSession("Cloud1", "https://plm.example/quenda", server.Url() + "/Ardentis");
    SetSecurity(session, {"alice", "Org", "Space", "Role"});
    UseSession(session);

    KorCancellation stop;
    if (c.cancelBefore) stop.Cancel();
    WaitRecorder waits([] { return 0L; },
                       [&](std::size_t index) {
                         if (c.onWait) c.onWait(index, stop);
                       });
    KorPlatformTesting::RecordingErrorManager errors;
    auto client = Make<KorDQSustainabilityWebserviceRCClient>();
    auto payload = Make<KorDQSustainabilityRequestPayload>();
    auto result = Make<KorDQSustainabilityWebserviceResult>(KorUnicodeString("before"));
    ASSERT_TRUE(client && payload && result);
    KorDQSustainabilityPollPolicy policy = c.policy;
    if (c.useCancellation) policy.cancellation = &stop;
    client->SetPollPolicy(policy);
    KorDQSustainabilityRequestPayload* p = payload.get();
    KorDQSustainabilityWebserviceResult* r = result.get();

    EXPECT_EQ(client->SendRequest("Proc", p, r), c.code);
    EXPECT_EQ(server.RequestsTo(kWsPath).size(), c.requests);
    ExpectWaits(waits, c);
    if (c.requests == 0) {
      EXPECT_EQ(result->GetResult().Utf8(), "before");
    } else if (c.code == KOR_E_CANCELLED) {
      EXPECT_EQ(result->GetResult().Utf8(), kLoading);
    }
    EXPECT_EQ(errors.Count(), 0);
  }
}

TEST_F(UtilitiesTest, ProcessorCallsFollowTheirPollPolicy) {
  const milliseconds four(4000);
  const Case cases[] = {
      {"default policy: three polls", {}, false, false, nullptr, 1, 4, {four, four, four}, false, true},
      {"cancelled during the first wait",
       {},
       true,
       false,
       [](std::size_t index, KorCancellation& stop) {
         if (index == 0) stop.Cancel();
       },
       KOR_E_CANCELLED,
       2,
       {four},
       false,
       true},
      {"cancelled before the call: nothing is sent", {}, true, true, nullptr, KOR_E_CANCELLED, 0, {}, false, true},
      {"deadline: the wait is cut and no exchange follows",
       Policy(milliseconds(20), 0),
       false,
       false,
       SleepPastTheDeadline,
       KOR_E_DEADLINE,
       2,
       {milliseconds(20)},
       true,
       true},
      // Every poll fails with a server error; the first exchange succeeds.
      {"two failed polls in a row end the call",
       Policy(milliseconds(0), 2),
       false,
       false,
       nullptr,
       0,
       3,
       {four},
       false,
       true},
      {"without a limit failed polls go on", {}, false, false, nullptr, 0, 4, {four, four, four}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Clear();
    ServeOnPremise();
    const bool failingPolls = std::string(c.what).find("fail") != std::string::npos;
    int served = 0;
    server.Handle(kIndex, [&served, failingPolls](const RecordedRequest&) {
      if (++served == 1) return Answer::Json(R"({"status":"queued","node":"localhost"})");
      return failingPolls ? Answer::Json(R"({"error":"busy"})", 500) : Answer::Json(kLoading);
    });
    UseSession(Session("OnPremise"));

    KorCancellation stop;
    if (c.cancelBefore) stop.Cancel();
    WaitRecorder waits([] { return 0L; },
                       [&](std::size_t index) {
                         if (c.onWait) c.onWait(index, stop);
                       });
    KorPlatformTesting::RecordingErrorManager errors;
    auto u = Make<Utilities>();
    ASSERT_FALSE(u->KPIIndexURL().IsEmpty());
    KorDQSustainabilityPollPolicy policy = c.policy;
    if (c.useCancellation) policy.cancellation = &stop;
    u->SetPollPolicy(policy);

    KorUnicodeString answer("untouched");
    Utilities::CallError error = Utilities::MissingKPIIndexUrl;
    EXPECT_EQ(u->CallGetOskaMetricsOverProcessor("D", "I", "M", "le", "1", "0", answer, error), c.code);
    EXPECT_EQ(error, Utilities::NoCallError);
    EXPECT_EQ(server.RequestsTo(kIndex).size(), c.requests);
    ExpectWaits(waits, c);
    if (c.requests == 0) {
      EXPECT_EQ(answer.Utf8(), "untouched");
    }
    EXPECT_EQ(errors.Count(), 0) << "a policy's end raises nothing";
  }
}

}  // namespace
