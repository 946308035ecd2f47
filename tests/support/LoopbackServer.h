// LoopbackServer: a small HTTP server on 127.0.0.1 for tests.
//
// It listens on an ephemeral port from construction until destruction, records every
// request it receives, and answers from a script: for each path (without the query) either
// a queue of answers, taken one per request with the last one repeating, or a handler
// function. A path with neither gets 404 with an empty body. Recording and scripting are
// thread-safe; the server answers several connections at once and keeps them alive.
//
//   LoopbackServer server;
//   server.Script("/kpi", {Answer::Text(200, "{\"a\":1}", "application/json")});
//   ... send to server.Url() + "/kpi" ...
//   ASSERT_EQ(server.RequestsTo("/kpi").size(), 1u);
//   EXPECT_EQ(server.RequestsTo("/kpi")[0].Header("Content-Type"), "text/plain");
#ifndef LoopbackServer_h
#define LoopbackServer_h

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // the request target exactly as sent
  std::string query;   // the raw query string, after '?' (empty without one)
  // Decoded query parameters, and the fields of a form-encoded body.
  std::multimap<std::string, std::string> params;
  std::vector<std::pair<std::string, std::string>> headers;  // in the server library's order
  std::string body;
  int remotePort = -1;  // the client's port: the same port means the same connection

  // The first value of a header (names compare without case), or "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  std::size_t HeaderCount(const std::string& name) const;
  // The first value of a parameter, or "" when absent.
  std::string Param(const std::string& name) const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
  int delayMs = 0;                                           // wait before answering (cut short when the server stops)
  bool drop = false;                                         // close the connection after the headers, before the body

  static Answer Text(int status, std::string body, std::string contentType = "text/plain");
  static Answer Json(std::string body, int status = 200);
  static Answer Delayed(int delayMs, Answer answer);
  static Answer Dropped();
};

inline Answer Answer::Text(int status, std::string body, std::string contentType) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}
inline Answer Answer::Json(std::string body, int status) { return Text(status, std::move(body), "application/json"); }
inline Answer Answer::Delayed(int delayMs, Answer answer) {
  answer.delayMs = delayMs;
  return answer;
}
inline Answer Answer::Dropped() {
  Answer a;
  a.drop = true;
  return a;
}

class LoopbackServer {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  // HTTPS with a certificate chain and its key (PEM files); `maxVersion` (TLS1_2_VERSION,
  // TLS1_3_VERSION, 0 for any) and `clientCaFile` (a client certificate it signed is required)
  // as TlsContext::Options.
  struct Tls {
    std::string cert, key;
    int maxVersion = 0;
    std::string clientCaFile;
  };

  LoopbackServer();  // starts listening
  explicit LoopbackServer(Tls tls);
  ~LoopbackServer();  // stops
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Start again after Stop, on a new port. Start on a running server does nothing.
  void Start();
  // Ends pending delays, stops listening and closes the connections. Idempotent.
  void Stop();

  int Port() const;
  std::string Url() const;  // "http://127.0.0.1:PORT", "https://..." with TLS

  // Replaces what `path` answers.
  void Script(const std::string& path, std::vector<Answer> answers);
  void Handle(const std::string& path, Handler handler);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  // Forgets the recorded requests and every script and handler.
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
