// Any bytes as a peer's answer, through the real transport: a loopback server in this process
// gives a good answer, then the input as the answer to the next request on the same kept
// connection (and closes it), then good answers again. Whatever the input, the client must not
// crash or read freed memory, a failed exchange must not reach the callback, an answer must
// stay within the size bound, and the exchange after it must work.
//
// Each exchange is bounded by short time-outs, and the server closes the connection after the
// input, so that a body that claims more than it sends ends at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"

namespace {

constexpr std::uint64_t kBound = 64 * 1024;
const std::string kGood = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngood";

// A poll loop over the listener and every open connection, on one thread for the process.
// Requests are numbered per input; the second one gets the input's bytes and loses its
// connection.
class Peer {
 public:
  Peer() {
    listener_ = kordqfuzz::ListenOnLoopback(port_);
    if (listener_ < 0) std::abort();
    std::thread([this] { Loop(); }).detach();  // lives as long as the process
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/answer"; }

  void Next(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
    served_ = 0;
  }

 private:
  struct Connection {
    int fd;
    std::string in;
  };

  static void SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // Answers every complete request in `c.in`; false when the connection is to be closed.
  bool Serve(Connection& c) {
    for (;;) {
      const std::size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      std::size_t body = 0;
      const std::size_t cl = c.in.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) body = std::strtoull(c.in.c_str() + cl + 16, nullptr, 10);
      if (c.in.size() < end + 4 + body) return true;
      c.in.erase(0, end + 4 + body);
      std::string reply;
      bool close = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        close = ++served_ == 2;
        reply = close ? answer_ : kGood;
      }
      SendAll(c.fd, reply);
      if (close) return false;
    }
  }

  void Loop() {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign(1, pollfd{listener_, POLLIN, 0});
      for (const Connection& c : connections) fds.push_back(pollfd{c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
      std::vector<Connection> kept;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& c = connections[i];
        bool open = true;
        if (fds[i + 1].revents) {
          char buffer[16384];
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
          if (n <= 0) {
            open = false;
          } else {
            c.in.append(buffer, static_cast<std::size_t>(n));
            open = Serve(c);
          }
        }
        if (open) {
          kept.push_back(std::move(c));
        } else {
          ::shutdown(c.fd, SHUT_WR);
          ::close(c.fd);
        }
      }
      connections.swap(kept);
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          const int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          connections.push_back(Connection{fd, {}});
        }
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
  int served_ = 0;
};

Peer& ThePeer() {
  static Peer* peer = new Peer;
  return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  ThePeer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ThePeer().Next(std::string(kordqfuzz::Bytes(data, size)));
  kordqfuzz::RawAnswerRound(ThePeer().Url(), kBound, "");
  kordqfuzz::EndOfInput();
  return 0;
}
