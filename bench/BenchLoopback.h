// BenchLoopback: what the network benchmarks share. A minimal HTTP/1.1 keep-alive server on
// raw sockets (one epoll thread on 127.0.0.1, an ephemeral port, answers from fixed routes),
// a raw-socket client that is the floor of a loopback round trip, and the sessions that
// point the library at the server.
//
// The server is deliberately small: it parses only the request line, Content-Length and
// Connection, so that its own cost stays far below that of any client measured against it.
//
//   RawHttpServer server;
//   server.Route("/small", RawHttpServer::Fixed(200, "{\"a\":1}"));
//   RawHttpClient floor(server.Port());
//   floor.RoundTrip("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
#ifndef BenchLoopback_h
#define BenchLoopback_h

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace benchnet {

struct Request {
  std::string method;
  std::string path;  // without the query
  std::string body;
};

// Serialised answers: a handler hands back the whole answer, head and body.
using Bytes = std::shared_ptr<const std::string>;

inline Bytes MakeResponse(int status, std::string_view body, std::string_view contentType = "application/json") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") +
                    "\r\nContent-Type: " + std::string(contentType) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.reserve(out.size() + body.size());
  out.append(body);
  return std::make_shared<const std::string>(std::move(out));
}

inline void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Writes everything, waiting for room at most 10 s at a time.
inline bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((text[i] | 0x20) != (prefix[i] | 0x20)) return false;
  return true;
}

class RawHttpServer {
 public:
  using Handler = std::function<Bytes(const Request&)>;

  // `loops` threads serve the connections, each with an epoll set of its own: one is plenty for
  // one client, and a single thread would cap a run of many client threads at its own speed. The
  // first loop accepts and hands the connections to the loops in turn, so that each side of a
  // comparison gets its connections spread evenly (the kernel's choice of a waiting loop is not).
  explicit RawHttpServer(int loops = 1) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;  // ephemeral
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(listen_, 512) < 0)
      throw std::runtime_error("bind or listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);  // stays readable once written: every loop sees it
    if (stop_ < 0) throw std::runtime_error("eventfd failed");
    notFound_ = MakeResponse(404, "");
    for (int i = 0; i < std::max(loops, 1); ++i) {
      auto loop = std::make_unique<EventLoop>();
      loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
      if (loop->epoll < 0) throw std::runtime_error("epoll failed");
      if (loops_.empty()) Watch(*loop, listen_);
      Watch(*loop, stop_);
      loops_.push_back(std::move(loop));
    }
    for (auto& loop : loops_) loop->thread = std::thread([this, l = loop.get()] { Loop(*l); });
  }
  ~RawHttpServer() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    for (auto& loop : loops_) {
      loop->thread.join();
      for (auto& entry : loop->connections) ::close(entry.first);
      for (const int fd : loop->handed) ::close(fd);
      ::close(loop->epoll);
    }
    ::close(stop_);
    ::close(listen_);
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces what `path` answers; a path without a route gets 404 with no body.
  void Route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(routesMutex_);
    routes_[path] = std::move(handler);
  }
  static Handler Fixed(int status, std::string_view body) {
    Bytes answer = MakeResponse(status, body);
    return [answer](const Request&) { return answer; };
  }

  // Connections accepted so far: a client that keeps its connection alive adds none.
  long Accepted() const { return accepted_.load(std::memory_order_relaxed); }
  long Requests() const { return requests_.load(std::memory_order_relaxed); }

 private:
  struct Connection {
    std::string in;
  };
  // One serving thread: its epoll set and the connections it accepted, its own alone.
  struct EventLoop {
    int epoll = -1;
    std::unordered_map<int, Connection> connections;
    std::thread thread;
    std::mutex handedMutex;
    std::vector<int> handed;  // accepted by the first loop for this one, not yet in `connections`
  };

  static void Watch(EventLoop& loop, int fd, std::uint32_t extra = 0) {
    epoll_event ev{};
    ev.events = EPOLLIN | extra;
    ev.data.fd = fd;
    ::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &ev);
  }
  static void Close(EventLoop& loop, int fd) {
    ::epoll_ctl(loop.epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    loop.connections.erase(fd);
  }

  void Loop(EventLoop& loop) {
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(loop.epoll, events, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stop_) return;
        if (fd == listen_) {
          for (;;) {
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) break;
            NoDelay(c);
            accepted_.fetch_add(1, std::memory_order_relaxed);
            EventLoop& to = *loops_[nextLoop_++ % loops_.size()];
            {
              std::lock_guard<std::mutex> lock(to.handedMutex);
              to.handed.push_back(c);
            }
            Watch(to, c);
          }
          continue;
        }
        Serve(loop, fd);
      }
    }
  }

  void Serve(EventLoop& loop, int fd) {
    auto it = loop.connections.find(fd);
    if (it == loop.connections.end()) {
      {
        std::lock_guard<std::mutex> lock(loop.handedMutex);
        for (const int h : loop.handed) loop.connections[h];
        loop.handed.clear();
      }
      it = loop.connections.find(fd);
    }
    if (it == loop.connections.end()) return;
    Connection& c = it->second;
    char buffer[64 * 1024];
    bool closed = false;
    for (;;) {
      const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
      if (r > 0) {
        c.in.append(buffer, static_cast<std::size_t>(r));
        if (static_cast<std::size_t>(r) < sizeof buffer) break;
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        closed = true;
        break;
      }
    }
    // Every complete request in the buffer, in order.
    std::size_t start = 0;
    for (;;) {
      const std::size_t headEnd = c.in.find("\r\n\r\n", start);
      if (headEnd == std::string::npos) break;
      const std::string_view head(c.in.data() + start, headEnd - start);
      std::size_t length = 0;
      bool close = false;
      for (std::size_t p = head.find("\r\n"); p != std::string_view::npos; p = head.find("\r\n", p + 2)) {
        const std::string_view line = head.substr(p + 2, head.find("\r\n", p + 2) - (p + 2));
        if (StartsWithNoCase(line, "content-length:"))
          length = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
        else if (StartsWithNoCase(line, "connection:") && line.find("close") != std::string_view::npos)
          close = true;
      }
      const std::size_t bodyStart = headEnd + 4;
      if (c.in.size() - bodyStart < length) break;  // the rest of the body is still on its way

      Request request;
      const std::size_t sp1 = head.find(' ');
      const std::size_t sp2 = head.find(' ', sp1 + 1);
      request.method.assign(head.substr(0, sp1));
      std::string_view target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      request.path.assign(target.substr(0, target.find('?')));
      request.body.assign(c.in, bodyStart, length);
      start = bodyStart + length;

      Handler handler;
      {
        std::lock_guard<std::mutex> lock(routesMutex_);
        const auto route = routes_.find(request.path);
        if (route != routes_.end()) handler = route->second;
      }
      const Bytes answer = handler ? handler(request) : notFound_;
      requests_.fetch_add(1, std::memory_order_relaxed);
      if (!SendAll(fd, answer->data(), answer->size()) || close) {
        Close(loop, fd);
        return;
      }
    }
    if (closed) {
      Close(loop, fd);
      return;
    }
    c.in.erase(0, start);
  }

  int listen_ = -1, stop_ = -1, port_ = 0;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::size_t nextLoop_ = 0;  // the first loop's alone
  std::mutex routesMutex_;
  std::map<std::string, Handler> routes_;
  Bytes notFound_;
  std::atomic<long> accepted_{0}, requests_{0};
};

// A connection to 127.0.0.1:`port` for a raw client; throws when it cannot be made.
inline int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("connect failed");
  }
  NoDelay(fd);
  timeval timeout{10, 0};  // a broken server ends the benchmark instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// The median of the values (0 for none), for the counters of the side-by-side benchmarks.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The floor: one connection kept alive, a request written whole and an answer read by its
// Content-Length. No parsing beyond that.
class RawHttpClient {
 public:
  explicit RawHttpClient(int port) : fd_(ConnectLoopback(port)) {}
  ~RawHttpClient() { ::close(fd_); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  // Sends `request` and returns the answer's body; throws when the connection fails.
  const std::string& RoundTrip(const std::string& request) {
    if (!SendAll(fd_, request.data(), request.size())) throw std::runtime_error("send failed");
    in_.clear();
    std::size_t headEnd;
    while ((headEnd = in_.find("\r\n\r\n")) == std::string::npos) Fill();
    const std::size_t cl = in_.find("Content-Length: ");
    const std::size_t length = cl < headEnd ? std::strtoull(in_.c_str() + cl + 16, nullptr, 10) : 0;
    while (in_.size() < headEnd + 4 + length) Fill();
    body_.assign(in_, headEnd + 4, length);
    return body_;
  }

 private:
  void Fill() {
    char buffer[16 * 1024];
    const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
    if (r <= 0) throw std::runtime_error("the connection ended");
    in_.append(buffer, static_cast<std::size_t>(r));
  }
  int fd_ = -1;
  std::string in_, body_;
};

// A cloud tenant "Acme" whose services all live on `base`: the platform-instance lookup names
// base + "/Ardentis", so the KPI index and the recurrent-call endpoint are both
// base + "/ZandorController/Core/KPIClientWebService".
inline std::string CloudSession(const std::string& base) {
  return R"({"tenant":{"id":"Acme","platformUrl":")" + base + R"(/platform","tavrelUrl":")" + base +
         R"(/quenda","ardentisUrl":")" + base + R"(/Ardentis","loginServiceUrl":")" + base +
         R"(/login"},"args":{"User":"jdoe","Tk":"TK-bench","Url":")" + base +
         R"(/quenda","tenant":"Acme"},"security":["jdoe","CompanyA","CommonSpace","ctx::KPIEngineer"],)"
         R"("loginTicketAuth":{"ticket":"LT-bench-ticket","second":"s","code":0}})";
}
inline void ServeCloudDiscovery(RawHttpServer& server) {
  server.Route("/platform/api/v1/platform/instance",
               RawHttpServer::Fixed(200, R"({"ACME":{"Ardentis":{"url":")" + server.Url() + R"(/Ardentis"}}})"));
}
inline constexpr const char* kKpiServicePath = "/ZandorController/Core/KPIClientWebService";

// Whether the form body holds the field `name` with exactly `value`.
inline bool HasField(std::string_view body, std::string_view name, std::string_view value) {
  const std::string wanted = std::string(name) + "=" + std::string(value);
  for (std::size_t p = body.find(wanted); p != std::string_view::npos; p = body.find(wanted, p + 1)) {
    const bool startsField = p == 0 || body[p - 1] == '&';
    const std::size_t end = p + wanted.size();
    if (startsField && (end == body.size() || body[end] == '&')) return true;
  }
  return false;
}

// The process's resident sizes from /proc/self/status, in bytes ("VmRSS", "VmHWM").
inline long long StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;
  return -1;
}
// Resets the peak resident size to the current one (Linux: "5" to clear_refs).
inline bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace benchnet

#endif
