#include "Simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include <httplib.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Forms.h"
#include "Processors.h"

namespace kpisim {
namespace {

namespace json = boost::json;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr const char* kJson = "application/json";
constexpr const char* kDroppedMark = "X-Kpi-Sim-Dropped";
// Enough for any realistic test run; the oldest request identifiers are forgotten beyond it.
constexpr size_t kMaxTrackedRequests = 10000;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// httplib takes route patterns as regular expressions; our paths are literal.
std::string Literal(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

void SendJson(Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJson);  // the server library copies it either way
}

void Fail(Response& res, int status, const std::string& message) { SendJson(res, status, ErrorBody(message)); }

std::optional<int> ParsePositive(const std::string& text) {
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// Cuts the server side of the connection a request came in on, so that the client gets no
// status line at all. httplib does not hand the socket to handlers; the connection's two
// ports identify it among the process's descriptors.
bool ShutdownConnection(int localPort, int remotePort) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.ss_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 || peer.ss_family != AF_INET) continue;
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    if (ntohs(l.sin_port) == localPort && ntohs(p.sin_port) == remotePort) {
      ::shutdown(fd, SHUT_RDWR);
      return true;
    }
  }
  return false;
}

// Fields the recurrent-call client adds itself; an echo returns only the caller's own.
bool IsProtocolOrCredentialField(const std::string& name) {
  static const char* const kFields[] = {"requestID", "RequestID",          "processorName", "type",      "iteration",
                                        "cache",     "10X-Forwarded-Host", "serverTavrel",  "urlTavrel", "ticketTavrel",
                                        "userID",    "shouldCache"};
  for (const char* field : kFields) {
    if (name == field) return true;
  }
  return Lower(name).find("ticket") != std::string::npos;
}

// Why a bind of 127.0.0.1:port fails, told by a probe socket with the same options as the
// server's (the server library keeps no errno). 0 when the probe could bind.
int BindError(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return errno;
  const int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int error = 0;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 1) != 0) error = errno;
  ::close(sock);
  return error;
}

}  // namespace

PortInUse::PortInUse(int port)
    : std::runtime_error("port " + std::to_string(port) +
                         " of 127.0.0.1 is already in use: stop what listens there, "
                         "or pick another with --port (0 takes a free one)") {}

namespace {

// The server for `options`: HTTPS when a certificate is given. Throws when it cannot serve it.
std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
  if (options.tlsCertFile.empty() && options.tlsKeyFile.empty()) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(options.tlsCertFile.c_str(), options.tlsKeyFile.c_str());
  if (!server->is_valid()) {
    throw std::runtime_error("cannot serve HTTPS with the certificate " + options.tlsCertFile + " and the key " +
                             options.tlsKeyFile +
                             ": check that both are PEM files and that the key is the certificate's");
  }
  return server;
}

}  // namespace

struct Simulator::Impl {
  Options options;
  Fixtures fixtures;
  Tickets tickets;
  std::unique_ptr<httplib::Server> serverOwned;
  httplib::Server& server;
  std::thread thread;
  int port = 0;

  // Set by Stop: the answer delays end at once instead of holding the stop back.
  std::mutex stopMutex;
  std::condition_variable stopWake;
  bool stopping = false;

  std::mutex mutex;
  std::unordered_map<std::string, int> exchanges;  // request key -> exchanges answered so far
  std::deque<std::string> order;                   // request keys, oldest first

  Impl(Options o, Fixtures f, Tickets t)
      : options(std::move(o)),
        fixtures(std::move(f)),
        tickets(std::move(t)),
        serverOwned(MakeServer(options)),
        server(*serverOwned) {}

  bool Tls() const { return !options.tlsCertFile.empty(); }
  std::string Scheme() const { return Tls() ? "https" : "http"; }
  std::string BaseUrl() const { return Scheme() + "://127.0.0.1:" + std::to_string(port); }

  bool Authorized(const Request& req) const {
    return req.has_header("SecurityContext") && Trim(req.get_header_value("SecurityContext")) == kSecurityContext;
  }

  // Returns how many exchanges of this request were answered before this one, and counts it.
  int Advance(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = exchanges.find(key);
    if (it == exchanges.end()) {
      if (order.size() >= kMaxTrackedRequests) {
        exchanges.erase(order.front());
        order.pop_front();
      }
      order.push_back(key);
      exchanges.emplace(key, 1);
      return 0;
    }
    return it->second++;
  }

  void InstallRoutes();
  // The steps of InstallRoutes: how connections are kept, the handlers around every route, then
  // the routes of a replay or those of the simulated services.
  void ConfigureConnections();
  void InstallHandlers();
  void InstallReplayRoutes();
  void InstallServiceRoutes();
  // Before any route: the answer delay, and the cut of a request under the dropped prefix.
  HandlerResponse BeforeRouting(const Request& req, Response& res);
  void PlatformInstance(const Request& req, Response& res);
  void Replay(const char* method, const Request& req, Response& res);
  void BestServer(const Request& req, Response& res);
  void Recurrent(const Request& req, Response& res);
  void Login(const Request& req, Response& res);
  void Formulas(const Request& req, Response& res);
};

void Simulator::Impl::InstallRoutes() {
  ConfigureConnections();
  InstallHandlers();
  if (options.recording) {
    InstallReplayRoutes();
  } else {
    InstallServiceRoutes();
  }
}

void Simulator::Impl::ConfigureConnections() {
  // The library's default also sets SO_REUSEPORT, which lets a second simulator bind a port
  // that one already listens on, and the two then share its connections. SO_REUSEADDR alone
  // still allows a quick restart on the same port, but never two listeners.
  server.set_socket_options([](int sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  // An idle keep-alive connection must not hold a stop for the default 5 s.
  server.set_keep_alive_timeout(1);
  server.set_payload_max_length(8u << 20);
}

void Simulator::Impl::InstallHandlers() {
  server.set_pre_routing_handler([this](const Request& req, Response& res) { return BeforeRouting(req, res); });

  server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request& req, Response& res) {
    if (!res.body.empty() || res.status == 500) return HandlerResponse::Unhandled;
    SendJson(res, res.status, ErrorBody(res.status == 404 ? "No such resource " + req.path : "Bad request"));
    return HandlerResponse::Handled;
  }));

  server.set_exception_handler([](const Request&, Response& res, const std::exception_ptr&) {
    Fail(res, 500, "Internal error of the simulator");
  });

  if (options.verbose) {
    server.set_logger([](const Request& req, const Response& res) {
      if (res.has_header(kDroppedMark)) return;  // already logged as dropped
      // Path only: queries and bodies may carry credentials.
      std::fprintf(stderr, "kpi-sim: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }
}

HandlerResponse Simulator::Impl::BeforeRouting(const Request& req, Response& res) {
  if (options.delayMs > 0) {
    std::unique_lock<std::mutex> lock(stopMutex);
    stopWake.wait_for(lock, std::chrono::milliseconds(options.delayMs), [this] { return stopping; });
  }
  if (options.dropPrefix.empty() || req.path.rfind(options.dropPrefix, 0) != 0) return HandlerResponse::Unhandled;
  if (options.verbose) std::fprintf(stderr, "kpi-sim: %s %s -> dropped\n", req.method.c_str(), req.path.c_str());
  if (!ShutdownConnection(req.local_port, req.remote_port)) {
    // Could not find the socket: end the answer after its headers instead, which a client
    // still sees as a broken transfer.
    res.set_chunked_content_provider(kJson, [](size_t, httplib::DataSink&) { return false; });
  }
  res.status = 500;
  res.set_header(kDroppedMark, "1");  // never sent; tells the logger
  return HandlerResponse::Handled;
}

void Simulator::Impl::InstallReplayRoutes() {
  // Every path of the recording, by method; nothing of the simulated services.
  server.Get(".*", [this](const Request& req, Response& res) { Replay("GET", req, res); });
  server.Post(".*", [this](const Request& req, Response& res) { Replay("POST", req, res); });
}

void Simulator::Impl::InstallServiceRoutes() {
  server.Get(Literal("/platform/api/v1/platform/instance"),
             [this](const Request& req, Response& res) { PlatformInstance(req, res); });

  server.Get(Literal("/quenda/webapps/KPIs/assets/AdminPreferences.json"),
             [this](const Request&, Response& res) { SendJson(res, 200, fixtures.AdminPreferences(BaseUrl())); });

  server.Get(Literal("/ZandorController/Core/KPICoreWebService"),
             [this](const Request& req, Response& res) { BestServer(req, res); });

  for (const char* path : {"/morvakpi/Index", "/ZandorController/Core/KPIClientWebService"}) {
    server.Post(Literal(path), [this](const Request& req, Response& res) { Recurrent(req, res); });
  }

  server.Get(Literal("/keyhall/login"), [this](const Request& req, Response& res) { Login(req, res); });

  for (const char* root : {"/Ardentis", "/quenda"}) {
    server.Get(Literal(std::string(root) + "/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json"),
               [this](const Request&, Response& res) { SendJson(res, 200, fixtures.errorMessagesText); });
  }

  server.Get(Literal("/quenda/webapps/KPICore/assets/nls/KPIMetricNLS_en.json"),
             [this](const Request&, Response& res) { SendJson(res, 200, fixtures.metricNlsText); });

  server.Get(Literal("/quenda/resources/Ardentis/security/getAuthorizedContext"),
             [this](const Request& req, Response& res) {
               if (!Authorized(req)) return Fail(res, 401, "Missing or invalid SecurityContext");
               SendJson(res, 200, fixtures.cockpitsText);
             });

  server.Get(Literal("/quenda/resources/KPIROFormulas/references/fetchFormulaKPIAndRO"),
             [this](const Request& req, Response& res) { Formulas(req, res); });
}

void Simulator::Impl::Replay(const char* method, const Request& req, Response& res) {
  const std::string key = std::string(method) + " " + req.path;
  const auto found = options.recording->answers.find(key);
  if (found == options.recording->answers.end() || found->second.empty()) {
    return Fail(res, 404, "No recorded answer for " + key);
  }
  const int answered = Advance("replay:" + key);
  const auto& answers = found->second;
  const RecordedAnswer& answer = answers[std::min<std::size_t>(static_cast<std::size_t>(answered), answers.size() - 1)];
  if (answer.failed) {
    // The recorded exchange got no answer: give none either.
    ShutdownConnection(req.local_port, req.remote_port);
    res.status = 500;
    res.set_header(kDroppedMark, "1");
    return;
  }
  res.status = answer.status;
  res.set_content(options.recording->Rebased(answer.body, BaseUrl()), answer.contentType);
}

void Simulator::Impl::PlatformInstance(const Request& req, Response& res) {
  if (!Authorized(req)) return Fail(res, 401, "Missing or invalid SecurityContext");
  if (!req.has_param("id") || req.get_param_value("id").empty()) return Fail(res, 400, "Missing query parameter id");
  const std::string id = req.get_param_value("id");
  // The lookup knows the cloud tenant whatever layout the run was started for.
  if (Lower(id) != "acme") return Fail(res, 404, "Unknown platform instance " + id);
  json::object answer{{"ACME", json::object{{"Ardentis", json::object{{"url", BaseUrl() + "/Ardentis"}}}}}};
  SendJson(res, 200, ToJsonText(answer));
}

void Simulator::Impl::BestServer(const Request& req, Response& res) {
  if (!Authorized(req)) return Fail(res, 401, "Missing or invalid SecurityContext");
  if (req.get_param_value("processorName") != "GetBestZandor") {
    return Fail(res, 400, "Unknown processor " + req.get_param_value("processorName"));
  }
  if (req.get_param_value("type") != "NonRecurrentCall") return Fail(res, 400, "Expected type NonRecurrentCall");
  if (req.get_param_value("requestID").empty()) return Fail(res, 400, "Missing query parameter requestID");
  // Written by hand: the real service escapes every slash, and clients have to cope with it.
  SendJson(res, 200, "{\"serverName\":\"" + Scheme() + ":\\/\\/127.0.0.1:" + std::to_string(port) + "\"}");
}

void Simulator::Impl::Recurrent(const Request& req, Response& res) {
  if (!Authorized(req)) return Fail(res, 401, "Missing or invalid SecurityContext");
  if (Lower(req.get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0) != 0) {
    return Fail(res, 415, "Expected Content-Type application/x-www-form-urlencoded");
  }
  const Form form = Form::Parse(req.body);
  const auto ticket = form.Get("ticketTavrel");
  if (!ticket || !tickets.IsServerTicket(*ticket)) return Fail(res, 401, "Missing or invalid ticketTavrel");

  // The utilities object spells its identifier "RequestID"; the recurrent-call client "requestID".
  const bool utilities = form.Has("RequestID") && !form.Has("requestID");
  const std::string idField = utilities ? "RequestID" : "requestID";
  const std::string requestId = form.Value(idField);
  if (requestId.empty()) return Fail(res, 400, "Missing form field " + idField);
  const std::string processor = form.Value("processorName");
  if (processor.empty()) return Fail(res, 400, "Missing form field processorName");
  if (form.Value("type") != "RecurrentCall") return Fail(res, 400, "Expected type RecurrentCall");
  const auto iteration = ParsePositive(form.Value("iteration"));
  if (!iteration) return Fail(res, 400, "Missing or invalid form field iteration");

  std::optional<ProcessorInput> input;
  if (utilities || IsComputedProcessor(processor)) {
    std::string error;
    input = ReadProcessorInput(processor, form, error);
    if (!input) return Fail(res, 400, error);
  }

  if (options.failIteration > 0 && *iteration == options.failIteration) {
    return Fail(res, options.failStatus, "Simulated failure in iteration " + std::to_string(*iteration));
  }

  const int answered = Advance((utilities ? "index:" : "client:") + requestId);
  if (answered == 0) {
    // The utilities object polls only when its first answer names the local node.
    json::object first{{"status", "queued"}};
    if (utilities) first["node"] = "localhost";
    return SendJson(res, 200, ToJsonText(first));
  }
  if (answered <= options.incomplete) {
    // One member only: the utilities object counts any larger object as complete.
    return SendJson(res, 200, ToJsonText(json::object{{"status", "loading"}}));
  }

  json::object done{{"status", "done"}, {"processorName", processor}, {"requestID", requestId}};
  if (utilities) {
    for (auto& member : ComputeAnswer(fixtures, *input)) done[member.key()] = member.value();
  } else if (input) {
    done["answer"] = ComputeAnswer(fixtures, *input);
  } else {
    json::object echo;
    for (const auto& [name, value] : form.Fields()) {
      if (IsProtocolOrCredentialField(name) || tickets.IsAnyTicket(value) || echo.contains(name)) continue;
      echo[name] = value;
    }
    done["answer"] = std::move(echo);
  }
  SendJson(res, 200, ToJsonText(done));
}

void Simulator::Impl::Login(const Request& req, Response& res) {
  if (req.get_param_value("action") != "get_auth_params") {
    return Fail(res, 400, "Missing or unsupported action (expected get_auth_params)");
  }
  SendJson(res, 200, ToJsonText(json::object{{"lt", tickets.login}}));
}

void Simulator::Impl::Formulas(const Request& req, Response& res) {
  if (!Authorized(req)) return Fail(res, 401, "Missing or invalid SecurityContext");
  const std::string name = Lower(req.get_param_value("name"));
  if (name.empty()) return SendJson(res, 200, ToJsonText(fixtures.formulas));

  json::object answer = fixtures.formulas.as_object();
  json::array kept;
  for (const auto& entry : answer["formulas"].as_array()) {
    const json::object* object = entry.if_object();
    const json::value* entryName = object ? object->if_contains("name") : nullptr;
    if (entryName && entryName->is_string() &&
        Lower(std::string(entryName->get_string())).find(name) != std::string::npos) {
      kept.push_back(entry);
    }
  }
  answer["formulas"] = std::move(kept);
  SendJson(res, 200, ToJsonText(answer));
}

Simulator::Simulator(Options options, Fixtures fixtures, Tickets tickets)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(fixtures), std::move(tickets))) {
  impl_->InstallRoutes();
}

Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
  if (impl_->thread.joinable()) throw std::runtime_error("simulator already started");
  auto& server = impl_->server;
  if (impl_->options.port == 0) {
    impl_->port = server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("cannot bind 127.0.0.1 to a free port");
  } else {
    if (!server.bind_to_port("127.0.0.1", impl_->options.port)) {
      const int port = impl_->options.port;
      if (BindError(port) == EADDRINUSE) throw PortInUse(port);
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    impl_->port = impl_->options.port;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->stopMutex);
    impl_->stopping = false;
  }
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // httplib 0.11.4 cannot tell when it is ready; stopping before it runs would hang the join.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) {
    server.stop();
    impl_->thread.join();
    throw std::runtime_error("the HTTP server did not start");
  }
}

void Simulator::Stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(impl_->stopMutex);
    impl_->stopping = true;
  }
  impl_->stopWake.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

bool Simulator::IsRunning() const { return impl_->server.is_running(); }
int Simulator::Port() const { return impl_->port; }
std::string Simulator::BaseUrl() const { return impl_->BaseUrl(); }
std::string Simulator::Session() const {
  const std::string session = impl_->options.recording
                                  ? impl_->options.recording->Rebased(impl_->options.recording->session, BaseUrl())
                                  : SessionJson(impl_->options.layout, BaseUrl(), impl_->tickets);
  return impl_->options.tlsCaFile.empty() ? session : WithCaFile(session, impl_->options.tlsCaFile);
}
const Tickets& Simulator::GetTickets() const { return impl_->tickets; }
const Options& Simulator::GetOptions() const { return impl_->options; }

}  // namespace kpisim
