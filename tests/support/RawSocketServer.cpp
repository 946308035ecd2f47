/*
 * Runs a loopback TCP server whose connections are scripted by a handler, down to the bytes sent
 * and the way the connection ends. One thread accepts and starts a thread per connection, which
 * wraps the descriptor in a RawConnection and calls the handler. The open descriptors and the
 * thread list are shared under one mutex, and a descriptor leaves the list in the same locked step
 * that closes it. Stop sets a flag that the polling loops check, shuts down what is still open and
 * joins the threads.
 */
#include "RawSocketServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

// Port 0 makes the kernel pick a free port, and getsockname then overwrites addr with the real
// one. The socket is left bound but not listening: RawSocketServer calls listen itself, while
// ClosedPort relies on it staying that way.
int BoundSocket(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("RawSocketServer: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(fd);
    throw std::runtime_error("RawSocketServer: cannot bind 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// The value of Content-Length in a request head, 0 when there is none.
std::size_t ContentLength(std::string_view head) {
  static constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string_view::npos; at += 2) {
    // The view has no terminating null, so the remaining length is checked before strncasecmp
    // reads that far. As kName starts with CRLF, a match begins at a line start, not inside
    // another value.
    if (head.size() - at < kName.size() || strncasecmp(head.data() + at, kName.data(), kName.size()) != 0) continue;
    return static_cast<std::size_t>(
        std::strtoull(std::string(head.substr(at + kName.size(), 32)).c_str(), nullptr, 10));
  }
  return 0;
}

}  // namespace

std::string RawConnection::ReadRequest() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kQuiet = std::chrono::seconds(10);
  std::string data;
  std::size_t wanted = std::string::npos;  // known once the head is complete
  auto deadline = Clock::now() + kQuiet;
  while (fd_ >= 0 && !server_.stopping_.load() && Clock::now() < deadline) {
    if (wanted != std::string::npos && data.size() >= wanted) break;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[16384];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // Each chunk restarts the clock, so the limit is on silence and not on the whole request.
    deadline = Clock::now() + kQuiet;
    if (wanted == std::string::npos) {
      const std::size_t end = data.find("\r\n\r\n");
      // Two bytes past end keep the CRLF of the last header line in the head. With end at 80 and a
      // Content-Length of 20, wanted is 80 + 4 + 20 = 104.
      if (end != std::string::npos) wanted = end + 4 + ContentLength(std::string_view(data).substr(0, end + 2));
    }
  }
  return data;
}

bool RawConnection::Send(std::string_view data) {
  while (!data.empty() && fd_ >= 0) {
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return data.empty();
}

void RawConnection::Reset() {
  if (fd_ < 0) return;
  const linger abortive{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  // Forget closes the descriptor, and the zero linger time turns that close into a reset. Clearing
  // fd_ afterwards keeps the handler thread from closing the same number twice.
  server_.Forget(fd_);
  fd_ = -1;
}

void RawConnection::Close() {
  if (fd_ < 0) return;
  // FIN first, then wait for the peer to close its side: closing with unread bytes would make
  // the kernel send a reset instead.
  shutdown(fd_, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.stopping_.load() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    if (recv(fd_, buffer, sizeof buffer, 0) <= 0) break;
  }
  server_.Forget(fd_);
  fd_ = -1;
}

bool RawConnection::WaitForStop(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(server_.mutex_);
  // Stop sets stopping_ while holding this mutex, so the flag cannot change between the
  // predicate's check and the wait, which would lose the wakeup.
  return server_.stopped_.wait_for(lock, limit, [this] { return server_.stopping_.load(); });
}

RawSocketServer::RawSocketServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = BoundSocket(port_);
  if (listen(listener_, 16) != 0) {
    close(listener_);
    throw std::runtime_error("RawSocketServer: cannot listen");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawSocketServer::~RawSocketServer() { Stop(); }

std::string RawSocketServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawSocketServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(fd);
    handlers_.emplace_back([this, fd] {
      RawConnection connection(fd, *this);
      try {
        handler_(connection);
      } catch (...) {
        // A handler that throws only ends its own connection.
      }
      if (connection.fd_ >= 0) Forget(connection.fd_);
    });
  }
}

void RawSocketServer::Forget(int fd) {
  // Closed under the lock: Stop must never shut down a number the system has handed out again.
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  close(fd);
}

void RawSocketServer::Stop() {
  if (listener_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  stopped_.notify_all();
  // The acceptor is joined first, so no connection or thread can be added once open_ has been
  // walked and handlers_ swapped out.
  acceptor_.join();
  std::vector<std::thread> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    handlers.swap(handlers_);
  }
  // Joined without the lock, because a handler thread needs mutex_ in Forget before it can end.
  // For the same reason of joining, a handler must not call Stop itself.
  for (std::thread& t : handlers) t.join();
  close(listener_);
  listener_ = -1;
}

ClosedPort::ClosedPort() { fd_ = BoundSocket(port_); }

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

std::string ClosedPort::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
