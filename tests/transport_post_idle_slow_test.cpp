// A POST keeps off a connection that has been idle for half a second or more: a server that
// closes idle connections may close that one while the POST is on its way, and a POST is never
// sent twice. Waits for real (the idle time), hence slow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KorPlatformTesting.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

namespace {

namespace kt = KorPlatformTesting;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers every request on a connection, until one arrives after the connection was idle for
// `idleClose`: that one it reads and drops unanswered, as a server whose idle timer fires as the
// request comes in.
class IdleClosingServer {
 public:
  explicit IdleClosingServer(milliseconds idleClose)
      : server_([this, idleClose](RawConnection& c) {
          Clock::time_point last = Clock::now();
          for (std::string request = c.ReadRequest(); !request.empty(); request = c.ReadRequest()) {
            Record(request);
            if (Clock::now() - last >= idleClose) {
              c.Close();
              return;
            }
            if (!c.Send(kOk)) return;
            last = Clock::now();
          }
        }) {}
  std::string Url() const { return server_.Url() + "/p"; }
  int Accepted() const { return server_.Accepted(); }
  int Seen(const std::string& body) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& r : requests_) n += r.size() >= body.size() && r.ends_with(body) ? 1 : 0;
    return n;
  }

 private:
  void Record(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  RawSocketServer server_;  // last: its handlers use the members above until it stops
};

kt::TransportResult Post(const std::string& url, const std::string& body) {
  return kt::SendThroughTransport({0, url, {"Content-Type: text/plain"}, true, body});
}

class TransportPostIdleTest : public PlatformTest {};

TEST_F(TransportPostIdleTest, APostAfterTheIdleLimitGoesOnANewConnection) {
  IdleClosingServer server(milliseconds(550));
  ASSERT_EQ(Post(server.Url(), "n=1").code, KOR_S_OK);
  std::this_thread::sleep_for(milliseconds(600));
  const kt::TransportResult late = Post(server.Url(), "n=2");
  EXPECT_EQ(late.code, KOR_S_OK) << late.cause;
  EXPECT_EQ(late.body, "ok");
  EXPECT_EQ(server.Seen("n=2"), 1);
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(TransportPostIdleTest, APostWithinTheIdleLimitReusesTheConnection) {
  IdleClosingServer server(milliseconds(5000));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Post(server.Url(), "n=" + std::to_string(i)).code, KOR_S_OK);
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(server.Accepted(), 1);
}

}  // namespace
