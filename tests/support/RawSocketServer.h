// RawSocketServer: a TCP server on 127.0.0.1 that misbehaves on purpose.
//
// The HTTP server library always answers well-formed HTTP; the transport's fault handling
// needs peers that stop talking, reset a connection halfway through a body or close it
// early. Each accepted connection is handed to the handler on a thread of its own; the handler
// reads and writes through RawConnection and the server closes the socket when it returns
// (unless the handler has reset or closed it). Stop (and the destructor) wakes handlers that
// wait, shuts the open connections down and joins every thread, so nothing outlives a test.
//
//   RawSocketServer server([](RawConnection& c) {
//     c.ReadRequest();
//     c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it");
//     c.Reset();
//   });
//   ... send to server.Url() + "/x" ...
//
// ClosedPort names a port on which nothing listens, held so that no one else can take it:
// connecting to it is refused.
#ifndef RawSocketServer_h
#define RawSocketServer_h

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class RawSocketServer;

class RawConnection {
 public:
  RawConnection(int fd, RawSocketServer& server) : fd_(fd), server_(server) {}
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Reads one request: the head up to the blank line, then as many body bytes as its
  // Content-Length says. Gives what was read; stops early (and gives what it has) when the
  // peer closes, the server stops, or nothing arrives for 10 seconds.
  std::string ReadRequest();
  // Writes all of `data`; false when the peer has gone.
  bool Send(std::string_view data);
  // Ends the connection with a reset (SO_LINGER 0): the peer sees RST, not FIN.
  void Reset();
  // Ends the connection with an orderly close: the peer sees FIN.
  void Close();
  // Blocks until the server stops or `limit` has passed; true when the server stopped.
  bool WaitForStop(std::chrono::milliseconds limit);

  int fd() const { return fd_; }

 private:
  friend class RawSocketServer;
  int fd_;
  RawSocketServer& server_;
};

class RawSocketServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  explicit RawSocketServer(Handler handler);  // listening on return
  ~RawSocketServer();
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const;  // "http://127.0.0.1:PORT"
  int Accepted() const { return accepted_.load(); }
  // Idempotent.
  void Stop();

 private:
  friend class RawConnection;
  void AcceptLoop();
  void Forget(int fd);

  Handler handler_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<int> open_;  // connections not yet closed by their handler
  std::vector<std::thread> handlers_;
};

class ClosedPort {
 public:
  ClosedPort();  // a socket bound to 127.0.0.1 on an ephemeral port, never listening
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return port_; }
  std::string Url() const;

 private:
  int fd_ = -1;
  int port_ = -1;
};

#endif
