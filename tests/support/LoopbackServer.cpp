#include "LoopbackServer.h"

#include "TlsTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>

#include <strings.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

// Carry what the pre-routing step changed in a request (see Start), for the record.
constexpr char kMethodHeader[] = "X-Loopback-Original-Method";
constexpr char kContentTypeHeader[] = "X-Loopback-Original-Content-Type";
constexpr char kFormType[] = "application/x-www-form-urlencoded";

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool IsBookkeepingHeader(const std::string& name) {
  // The server library files the connection's addresses among the headers; the client sent
  // none of them.
  static const char* const names[] = {kMethodHeader, kContentTypeHeader, "REMOTE_ADDR",
                                      "REMOTE_PORT", "LOCAL_ADDR",       "LOCAL_PORT"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return SameName(name, n); });
}

// Shuts down the connections the server has accepted on `port`. The server library only
// notices a stop between requests, and an idle kept-alive connection (libcurl keeps them)
// would hold a worker, and the stop, for the whole keep-alive time-out.
void ShutDownAcceptedConnections(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port)
      continue;
    sockaddr_in peer{};
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;  // the listening socket
    shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

bool WaitUntilRunning(const httplib::Server& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (SameName(n, name)) return v;
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const { return HeaderCount(name) > 0; }

std::size_t RecordedRequest::HeaderCount(const std::string& name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); }));
}

std::string RecordedRequest::Param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

struct LoopbackServer::Impl {
  struct Route {
    std::vector<Answer> answers;
    std::size_t next = 0;
    Handler handler;
  };

  std::unique_ptr<httplib::Server> server;
  std::optional<Tls> tls;
  std::thread listener;
  int port = -1;

  mutable std::mutex mutex;
  std::condition_variable stopping;
  bool stopRequested = false;
  std::vector<RecordedRequest> requests;
  std::map<std::string, Route> routes;

  static RecordedRequest Record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    if (req.has_header(kMethodHeader)) r.method = req.get_header_value(kMethodHeader);
    r.path = req.path;
    r.target = req.target;
    const std::size_t q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.params.insert(req.params.begin(), req.params.end());
    const bool typeHidden = req.has_header(kContentTypeHeader);
    for (const auto& [name, value] : req.headers)
      if (!IsBookkeepingHeader(name) && !(typeHidden && SameName(name, "Content-Type")))
        r.headers.emplace_back(name, value);
    r.body = req.body;
    if (typeHidden) {
      r.headers.emplace_back("Content-Type", req.get_header_value(kContentTypeHeader));
      std::stable_sort(r.headers.begin(), r.headers.end(),
                       [](const auto& a, const auto& b) { return strcasecmp(a.first.c_str(), b.first.c_str()) < 0; });
      httplib::Params fields;
      httplib::detail::parse_query_text(r.body, fields);
      r.params.insert(fields.begin(), fields.end());
    }
    r.remotePort = req.remote_port;
    return r;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest r = Record(req);
    Answer answer = Answer::Text(404, "");
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(r);
      const auto it = routes.find(r.path);
      if (it != routes.end()) {
        Route& route = it->second;
        if (route.handler) {
          handler = route.handler;
        } else if (!route.answers.empty()) {
          answer = route.answers[std::min(route.next, route.answers.size() - 1)];
          ++route.next;
        }
      }
    }
    if (handler) answer = handler(r);  // unlocked: a handler may look at the recorded requests
    if (answer.delayMs > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      stopping.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this] { return stopRequested; });
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.drop) {
      // Announce a body and then fail to provide it: the connection closes mid-answer.
      res.set_content_provider(std::max<std::size_t>(1, answer.body.size()), answer.contentType,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(answer.body, answer.contentType);
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) { Start(); }

LoopbackServer::LoopbackServer(Tls tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = std::move(tls);
  Start();
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() {
  Impl& s = *impl_;
  if (s.server) return;
  std::unique_ptr<httplib::Server> server;
  if (s.tls) {
    auto tlsServer = std::make_unique<httplib::SSLServer>(s.tls->cert.c_str(), s.tls->key.c_str());
    if (!tlsServer->is_valid()) throw std::runtime_error("LoopbackServer: the TLS server refused its certificate");
    TlsContext::Apply(tlsServer->ssl_context(), {s.tls->maxVersion, s.tls->clientCaFile});
    server = std::move(tlsServer);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->set_tcp_nodelay(true);  // otherwise each kept-alive answer waits for the delayed ACK
  server->set_keep_alive_max_count(100000);
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The server library reads a body only for POST, PUT, PATCH and DELETE; the body of any
    // other request would stay on the connection and corrupt the next request. Route such a
    // request as a POST so that its body is read, and keep its real method aside.
    const bool readsBody =
        req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    const bool hasBody = req.has_header("Transfer-Encoding") ||
                         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    auto& mutableReq = const_cast<httplib::Request&>(req);  // the library hands it over as const only
    if (!readsBody && hasBody) {
      mutableReq.headers.emplace(kMethodHeader, req.method);
      mutableReq.method = "POST";
    }
    // It also refuses a form body above 8 KB (413); the library's payloads can be longer.
    // Hide the form type from it, and decode the fields when recording.
    const std::string type = req.get_header_value("Content-Type");
    if (strncasecmp(type.c_str(), kFormType, sizeof kFormType - 1) == 0) {
      mutableReq.headers.erase("Content-Type");
      mutableReq.headers.emplace(kContentTypeHeader, type);
      mutableReq.headers.emplace("Content-Type", "application/octet-stream");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  Impl* impl = &s;
  const auto serve = [impl](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); };
  server->Get(".*", serve);
  server->Post(".*", serve);
  server->Put(".*", serve);
  server->Patch(".*", serve);
  server->Delete(".*", serve);
  server->Options(".*", serve);

  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopRequested = false;
  }
  httplib::Server* raw = server.get();
  s.listener = std::thread([raw] { raw->listen_after_bind(); });
  s.server = std::move(server);
  s.port = port;
  if (!WaitUntilRunning(*s.server)) {
    Stop();
    throw std::runtime_error("LoopbackServer: the server did not start");
  }
}

void LoopbackServer::Stop() {
  Impl& s = *impl_;
  if (!s.server) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopRequested = true;
  }
  s.stopping.notify_all();
  // Stopping before the listener runs would leave it listening, and the join below hanging.
  WaitUntilRunning(*s.server);
  s.server->stop();
  ShutDownAcceptedConnections(s.port);
  s.listener.join();
  s.server.reset();
}

int LoopbackServer::Port() const { return impl_->port; }

std::string LoopbackServer::Url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void LoopbackServer::Script(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[path] = Impl::Route{std::move(answers), 0, nullptr};
}

void LoopbackServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[path] = Impl::Route{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> LoopbackServer::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

void LoopbackServer::Clear() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
  impl_->routes.clear();
}
