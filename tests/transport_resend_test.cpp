// When a connection dies under an exchange: what libcurl may send again behind the caller's
// back, and how the cause names the death. A POST reaches the server at most once; a GET may be
// sent again once; a connection that ended while the answer was arriving, or before any
// answer, says so, also when the second sending meets a port nobody listens on any more.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
constexpr const char* kMayHaveReached =
    "the connection closed before any answer; the request may have reached the server";

std::string BodyOf(const std::string& request) {
  const std::size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// The requests a server read, in order, whichever connection brought them.
class Log {
 public:
  void Add(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Count(const std::string& body) const {
    int n = 0;
    for (const std::string& r : Requests()) n += !r.empty() && BodyOf(r) == body ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

kt::TransportResult Post(const std::string& url, const std::string& body) {
  return kt::SendThroughTransport({0, url, {"Content-Type: text/plain"}, true, body});
}
kt::TransportResult Get(const std::string& url) { return kt::SendThroughTransport({1, url, {}, false, ""}); }

class TransportResendTest : public PlatformTest {};

// The first connection answers its first request and then reads the second whole and drops
// the connection without a word (a reset, or an orderly close), as a server does that crashes or
// closes an idle connection just as a request arrives; every later connection answers every
// request. The second request comes on the kept connection, so libcurl takes the drop for a
// stale connection and would send it again. The server logs every request it read.
class DropsTheSecondRequest {
 public:
  explicit DropsTheSecondRequest(bool reset)
      : server_([this, reset](RawConnection& c) {
          if (connections_++ == 0) {
            log.Add(c.ReadRequest());
            c.Send(kOk);
            log.Add(c.ReadRequest());
            if (reset)
              c.Reset();
            else
              c.Close();
            return;
          }
          for (std::string request = c.ReadRequest(); !request.empty(); request = c.ReadRequest()) {
            log.Add(request);
            if (!c.Send(kOk)) return;
          }
        }) {}
  std::string Url(const char* path) const { return server_.Url() + path; }
  int Accepted() const { return server_.Accepted(); }
  void Stop() { server_.Stop(); }

  Log log;

 private:
  std::atomic<int> connections_{0};
  RawSocketServer server_;  // last: its handlers use the members above until it stops
};

TEST_F(TransportResendTest, APostReadAndDroppedWithoutAnAnswerIsNotSentAgain) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    DropsTheSecondRequest server(reset);
    const std::string url = server.Url("/processor");
    ASSERT_EQ(Post(url, "iteration=1").code, KOR_S_OK);

    const kt::TransportResult second = Post(url, "iteration=2");
    EXPECT_EQ(second.code, KOR_E_TRANSPORT);
    EXPECT_EQ(second.cause, kMayHaveReached);
    EXPECT_EQ(server.log.Count("iteration=2"), 1);

    // The connection libcurl opened for the second sending stays usable.
    EXPECT_EQ(Post(url, "iteration=3").code, KOR_S_OK);
    EXPECT_EQ(server.log.Count("iteration=3"), 1);
    server.Stop();
  }
}

// A GET may go again once: the same drop costs the caller nothing.
TEST_F(TransportResendTest, AGetReadAndDroppedIsSentAgainOnceOnANewConnection) {
  DropsTheSecondRequest server(false);
  ASSERT_EQ(Get(server.Url("/first")).code, KOR_S_OK);
  const kt::TransportResult again = Get(server.Url("/second"));
  EXPECT_EQ(again.code, KOR_S_OK) << again.cause;
  EXPECT_EQ(again.body, "ok");
  EXPECT_EQ(server.Accepted(), 2);
  int seconds = 0;
  for (const std::string& r : server.log.Requests()) seconds += r.rfind("GET /second ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(seconds, 2);
  server.Stop();
}

// A server on its own listening socket that answers the first request, reads the second,
// then stops listening and drops the connection: a process killed while it computes an
// answer. libcurl's second sending of a GET then meets a refused port.
class DyingServer {
 public:
  DyingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DyingServer() {
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  DyingServer(const DyingServer&) = delete;
  DyingServer& operator=(const DyingServer&) = delete;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Requests() const { return requests_.load(); }

 private:
  // Reads up to the end of a request head (the requests here have no body); bounded by 10 s.
  static bool ReadHead(int fd) {
    std::string data;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (data.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return data.find("\r\n\r\n") != std::string::npos;
  }
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    if (ReadHead(fd)) {
      ++requests_;
      const std::string ok = kOk;
      (void)!::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
      if (ReadHead(fd)) ++requests_;
    }
    ::close(listener_);
    listener_ = -1;
    ::close(fd);
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST_F(TransportResendTest, AGetWhoseServerDiedIsNamedSoAlthoughTheSecondSendingWasRefused) {
  DyingServer server;
  ASSERT_EQ(Get(server.Url() + "/first").code, KOR_S_OK);
  const kt::TransportResult died = Get(server.Url() + "/second");
  EXPECT_EQ(died.code, KOR_E_TRANSPORT);
  EXPECT_EQ(died.cause.rfind("the connection closed before any answer; sent again: connection refused: ", 0), 0u)
      << died.cause;
  EXPECT_EQ(server.Requests(), 2);
}

TEST_F(TransportResendTest, APostWhoseServerDiedIsNotSentAgain) {
  DyingServer server;
  ASSERT_EQ(Get(server.Url() + "/first").code, KOR_S_OK);
  const kt::TransportResult died = Post(server.Url() + "/second", "a=1");
  EXPECT_EQ(died.code, KOR_E_TRANSPORT);
  EXPECT_EQ(died.cause, kMayHaveReached);
}

// On a connection of its own (nothing for libcurl to send again), a connection that ends is
// named for when it ended: before any byte of an answer, or while the answer was arriving.
TEST_F(TransportResendTest, AConnectionThatEndsIsNamedForWhenItEnded) {
  const std::string half(32768, 'h');
  struct Case {
    const char* what;
    std::string sent;  // what the server writes before it ends the connection
    bool reset;
    bool post;
    std::string cause;  // the cause begins with it
  } cases[] = {
      {"GET, closed before any answer", "", false, false, "the connection closed before any answer: "},
      {"GET, reset before any answer", "", true, false, "the connection closed before any answer: "},
      {"POST, closed before any answer", "", false, true,
       "the connection closed before any answer; the request may have reached the server: "},
      {"GET, closed in a sized body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half, false, false,
       "the connection closed while the answer was arriving: "},
      {"POST, reset in a sized body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half, true, true,
       "the connection closed while the answer was arriving: "},
      {"GET, closed in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + half, false, false,
       "the connection closed while the answer was arriving: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocketServer server([&c](RawConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.sent);
      if (c.reset)
        connection.Reset();
      else
        connection.Close();
    });
    const kt::TransportResult result = c.post ? Post(server.Url() + "/cut", "a=1") : Get(server.Url() + "/cut");
    EXPECT_EQ(result.code, KOR_E_TRANSPORT);
    EXPECT_EQ(result.cause.rfind(c.cause, 0), 0u) << result.cause;
    EXPECT_EQ(server.Accepted(), 1);
  }
}

}  // namespace
