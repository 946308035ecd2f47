// Connections at scale: each thread keeps its own connections, reused from one exchange of the
// thread to the next, and an exchange takes the process-wide share's locks only for a look-up
// or store of a resolved name or a TLS session. Runs under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KorPlatformTesting.h"
#include "LoopbackServer.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

namespace {

namespace kt = KorPlatformTesting;

struct Counted {
  kt::TransportResult result;
  unsigned long long shareLocks = 0;
  unsigned long long connectionsMade = 0;
};

// One exchange on the calling thread, with what it cost in locks and connections.
Counted CountedGet(const std::string& url) {
  const kt::TransportCounts before = kt::ThreadTransportCounts();
  Counted c;
  c.result = kt::SendThroughTransport({1, url, {}, false, ""});
  const kt::TransportCounts after = kt::ThreadTransportCounts();
  c.shareLocks = after.shareLocks - before.shareLocks;
  c.connectionsMade = after.connectionsMade - before.connectionsMade;
  return c;
}

// Lets two threads take turns, so that one runs its exchange while the other is idle with its
// connection open.
class Turns {
 public:
  void WaitFor(int turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return turn_ == turn; });
  }
  void Pass() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++turn_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
};

class TransportThreadsTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    server_.Script("/n", {Answer::Text(200, "n")});
  }
  std::string Url() const { return server_.Url() + "/n"; }
  LoopbackServer server_;
};

// A thread's first exchange opens its connection and looks the name up once; every later one
// reuses the connection and takes no more share locks than its name look-up needs, whatever
// the other threads do meanwhile.
TEST_F(TransportThreadsTest, AWarmExchangeOpensNoConnectionAndTakesFewShareLocks) {
  constexpr int kThreads = 4;
  constexpr int kExchanges = 20;
  // Attaching the share to the fresh handle and letting it go (one lock each), and one visit to
  // the cache of resolved names. A shared connection cache took several more an exchange.
  constexpr unsigned long long kWarmLocks = 3;
  struct Seen {
    unsigned long long firstConnections = 0;
    unsigned long long laterConnections = 0;
    unsigned long long maxWarmLocks = 0;
    int failures = 0;
  };
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Seen& s = seen[static_cast<std::size_t>(t)];
      const Counted first = CountedGet(Url());
      s.failures += first.result.code == KOR_S_OK && first.result.body == "n" ? 0 : 1;
      s.firstConnections = first.connectionsMade;
      for (int i = 0; i < kExchanges; ++i) {
        const Counted warm = CountedGet(Url());
        s.failures += warm.result.code == KOR_S_OK && warm.result.body == "n" ? 0 : 1;
        s.laterConnections += warm.connectionsMade;
        s.maxWarmLocks = std::max(s.maxWarmLocks, warm.shareLocks);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const Seen& s = seen[static_cast<std::size_t>(t)];
    EXPECT_EQ(s.failures, 0);
    EXPECT_EQ(s.firstConnections, 1u);
    EXPECT_EQ(s.laterConnections, 0u);
    EXPECT_GE(s.maxWarmLocks, 1u);  // the counter counts
    EXPECT_LE(s.maxWarmLocks, kWarmLocks);
  }
}

// A connection another thread left idle is not taken: each thread opens its own and keeps it.
TEST_F(TransportThreadsTest, AThreadDoesNotTakeTheConnectionAnotherThreadLeftIdle) {
  Turns turns;
  Counted first, second, firstAgain;
  std::thread a([&] {
    first = CountedGet(Url());
    turns.Pass();  // 1: b runs while a is idle, its connection open
    turns.WaitFor(2);
    firstAgain = CountedGet(Url());
    turns.Pass();
  });
  std::thread b([&] {
    turns.WaitFor(1);
    second = CountedGet(Url());
    turns.Pass();
    turns.WaitFor(3);
  });
  a.join();
  b.join();
  EXPECT_EQ(first.result.code, KOR_S_OK);
  EXPECT_EQ(second.result.code, KOR_S_OK);
  EXPECT_EQ(firstAgain.result.code, KOR_S_OK);
  EXPECT_EQ(first.connectionsMade, 1u);
  EXPECT_EQ(second.connectionsMade, 1u);
  EXPECT_EQ(firstAgain.connectionsMade, 0u);
}

// The thread's connections are its own: they close when it ends, not when the process does.
TEST_F(TransportThreadsTest, AThreadsConnectionClosesWhenTheThreadEnds) {
  std::atomic<int> closed{0};
  RawSocketServer server([&](RawConnection& c) {
    for (std::string request = c.ReadRequest(); !request.empty(); request = c.ReadRequest())
      if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nn")) break;
    ++closed;  // the peer closed it (or 10 s passed without a request)
  });
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CountedGet(server.Url() + "/n").result.code, KOR_S_OK);
  });
  sender.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (closed.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(closed.load(), 1);
  server.Stop();
}

}  // namespace
