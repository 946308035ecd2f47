// KorCancellation across threads and from a signal handler, and the real polling waits of
// the recurrent-call client and the processor calls ended by it from another thread.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds Since(Clock::time_point start) { return std::chrono::duration_cast<milliseconds>(Clock::now() - start); }

TEST(Cancellation, WaitEndsAfterItsTimeOrAtOnceWhenCancelled) {
  KorCancellation stop;
  EXPECT_FALSE(stop.IsCancelled());
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(stop.WaitFor(milliseconds(60)));
  EXPECT_GE(Since(start), milliseconds(60));
  EXPECT_FALSE(stop.WaitFor(milliseconds(0)));

  stop.Cancel();
  stop.Cancel();  // twice is once
  EXPECT_TRUE(stop.IsCancelled());
  start = Clock::now();
  EXPECT_TRUE(stop.WaitFor(std::chrono::hours(1)));
  EXPECT_TRUE(stop.WaitFor(milliseconds(0)));
  EXPECT_LT(Since(start), milliseconds(1000));

  stop.Reset();
  EXPECT_FALSE(stop.IsCancelled());
  start = Clock::now();
  EXPECT_FALSE(stop.WaitFor(milliseconds(30)));
  EXPECT_GE(Since(start), milliseconds(30));
}

TEST(Cancellation, CancelFromAnotherThreadWakesEveryWaiter) {
  KorCancellation stop;
  std::atomic<int> woken{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (stop.WaitFor(std::chrono::seconds(20))) ++woken;
    });
  std::this_thread::sleep_for(milliseconds(50));
  stop.Cancel();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_LT(Since(start), milliseconds(5000)) << "well within the 20 s waits";
}

KorCancellation* g_signalled = nullptr;
extern "C" void CancelOnSignal(int) {
  if (g_signalled) g_signalled->Cancel();
}
extern "C" void IgnoreSignal(int) {}

// The waiting thread itself takes the signal: the handler's Cancel ends the wait, and a signal
// that cancels nothing only interrupts the sleep, which then goes on to its end.
TEST(Cancellation, SignalHandlerCancelsAndOtherSignalsDoNotEndTheWait) {
  struct Case {
    const char* what;
    void (*handler)(int);
    bool cancelled;
  } cases[] = {{"handler cancels", CancelOnSignal, true}, {"handler does nothing", IgnoreSignal, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorCancellation stop;
    g_signalled = &stop;
    struct sigaction action {};
    action.sa_handler = c.handler;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    const pthread_t waiter = pthread_self();
    std::thread signaller([waiter] {
      std::this_thread::sleep_for(milliseconds(50));
      pthread_kill(waiter, SIGUSR1);
    });
    const Clock::time_point start = Clock::now();
    const milliseconds wait = c.cancelled ? milliseconds(20000) : milliseconds(300);
    EXPECT_EQ(stop.WaitFor(wait), c.cancelled);
    const milliseconds took = Since(start);
    signaller.join();
    if (c.cancelled)
      EXPECT_LT(took, milliseconds(5000));
    else
      EXPECT_GE(took, wait) << "woken early, it sleeps again";
    sigaction(SIGUSR1, &previous, nullptr);
    g_signalled = nullptr;
  }
}

// A real 5 s (client) or 4 s (processor) wait, cancelled from another thread shortly after it
// begins: the call returns well within it. The services answer "loading" a few times only, so
// a wait that is not ended still finishes, just late.
TEST_F(UtilitiesTest, RealPollingWaitsEndWhenCancelledFromAnotherThread) {
  struct Case {
    const char* what;
    std::function<KorHRESULT(KorCancellation&)> call;
  } cases[] = {
      {"recurrent-call client",
       [this](KorCancellation& stop) {
         server.Script("/ZandorController/Core/KPIClientWebService",
                       {Answer::Json(R"({"status":"loading"})"), Answer::Json(R"({"status":"done"})")});
         boost::json::object session =
             TenantSession("Cloud1", "https://plm.example/quenda", server.Url() + "/Ardentis");
         SetSecurity(session, {"alice", "Org", "Space", "Role"});
         UseSession(session);
         auto client = Make<KorDQSustainabilityWebserviceRCClient>();
         auto payload = Make<KorDQSustainabilityRequestPayload>();
         auto result = Make<KorDQSustainabilityWebserviceResult>();
         KorDQSustainabilityPollPolicy policy;
         policy.cancellation = &stop;
         client->SetPollPolicy(policy);
         KorDQSustainabilityRequestPayload* p = payload.get();
         KorDQSustainabilityWebserviceResult* r = result.get();
         return client->SendRequest("Proc", p, r);
       }},
      {"processor call",
       [this](KorCancellation& stop) {
         ServeOnPremise();
         server.Script("/morvakpi/Index",
                       {Answer::Json(R"({"status":"queued","node":"localhost"})"), Answer::Json(R"({"status":"x"})"),
                        Answer::Json(R"({"status":"done","rows":[]})")});
         UseSession(Session("OnPremise"));
         auto u = Make<KorDQSustainabilityWebServicesUtilities>();
         KorDQSustainabilityPollPolicy policy;
         policy.cancellation = &stop;
         u->SetPollPolicy(policy);
         KorUnicodeString answer;
         KorDQSustainabilityWebServicesUtilities::CallError error;
         return u->CallGetOskaMissingProcessor("D", "I", "M", answer, error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Clear();
    KorCancellation stop;
    const Clock::time_point start = Clock::now();
    std::thread canceller([&stop] {
      std::this_thread::sleep_for(milliseconds(200));
      stop.Cancel();
    });
    const KorHRESULT rc = c.call(stop);
    const milliseconds took = Since(start);
    canceller.join();
    EXPECT_EQ(rc, KOR_E_CANCELLED);
    EXPECT_LT(took, milliseconds(3000)) << "the wait did not end at the cancellation";
  }
}

}  // namespace
