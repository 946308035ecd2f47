// What a transport gives back through the HTTP task service, one suite over each transport:
// the libcurl transport against a peer on a loopback socket, and the scripted transport whose
// script is the peer. A failure only a socket can show (a stalled or cut connection, TLS) is
// skipped on the scripted transport with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "HttpTaskSupport.h"
#include "KorAsyncHttpRequest.h"
#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorHttpDiagnostics.h"
#include "KorHttpSettings.h"
#include "KorPlatformTesting.h"
#include "KorSysMultiBuffer.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

namespace {

namespace kt = KorPlatformTesting;
using std::chrono::milliseconds;

// --- the peer: what it answers, how it fails, what reached it ---------------------------------

struct PeerAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headerLines;  // "Name: value", as the peer writes them
  std::string body;

  std::string StatusLine() const { return "HTTP/1.1 " + std::to_string(status) + " " + reason; }
  // The head's header lines each ending in CRLF, the peer's framing line last.
  std::string HeaderBlock() const {
    std::string block;
    for (const std::string& line : headerLines) block += line + "\r\n";
    return block + "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
};

struct PeerRequest {
  std::string method;                    // "GET" or "POST"
  std::vector<std::string> headerLines;  // as they reached the peer
  std::string body;
};

enum class Failure {
  Refused,           // nobody takes the exchange
  CutInTheBody,      // the connection closes halfway through the body
  Stalled,           // the head arrives, then nothing
  SilentPastTotal,   // as Stalled, ended by the total time-out
  TlsToPlainPeer,    // https:// to a peer that speaks plain HTTP
  OverTheSizeBound,  // an answer of 11 bytes, with the bound at 10
};

class ContractPeer {
 public:
  virtual ~ContractPeer() = default;
  virtual std::string Url(const std::string& path) const = 0;
  // Every later request gets this answer.
  virtual void Answer(const PeerAnswer& answer) = 0;
  // Later requests end in `failure`; the URL to send them to. Empty when this transport cannot
  // show it, and `why` says so.
  virtual std::string Fail(Failure failure, const std::string& path, std::string& why) = 0;
  // The words a failure's cause begins with.
  virtual std::string CauseOf(Failure failure) const = 0;
  virtual std::vector<PeerRequest> Received() const = 0;
  // True when the exchange crosses a socket (it then takes measurable time).
  virtual bool OverTheWire() const = 0;
};

constexpr const char* kOverTheBound = "answer over the size bound of 10 bytes";

PeerAnswer ElevenBytes() {
  PeerAnswer a;
  a.body = std::string(11, 'b');
  return a;
}

PeerRequest ParseRequest(const std::string& raw) {
  PeerRequest r;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, headEnd);
  r.body = headEnd == std::string::npos ? "" : raw.substr(headEnd + 4);
  r.method = head.substr(0, head.find(' '));
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t next = head.find("\r\n", at + 2);
    r.headerLines.push_back(head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2));
    at = next;
  }
  return r;
}

// A peer on a loopback socket that writes each answer byte for byte, on a kept connection.
class SocketPeer final : public ContractPeer {
 public:
  SocketPeer()
      : server_([this](RawConnection& c) {
          for (;;) {
            const std::string raw = c.ReadRequest();
            if (raw.empty()) return;
            std::optional<Failure> failure;
            std::string bytes;
            {
              std::lock_guard<std::mutex> lock(mutex_);
              received_.push_back(ParseRequest(raw));
              failure = failure_;
              bytes = answer_.StatusLine() + "\r\n" + answer_.HeaderBlock() + "\r\n" + answer_.body;
            }
            if (failure == Failure::CutInTheBody) {
              c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(32768, 'h'));
              c.Close();
              return;
            }
            if (failure == Failure::Stalled || failure == Failure::SilentPastTotal) {
              c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
              c.WaitForStop(std::chrono::seconds(20));  // the client's time-out ends it first
              return;
            }
            if (!c.Send(bytes)) return;
          }
        }) {}

  std::string Url(const std::string& path) const override { return server_.Url() + path; }
  void Answer(const PeerAnswer& answer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    failure_.reset();
  }
  std::string Fail(Failure failure, const std::string& path, std::string&) override {
    switch (failure) {
      case Failure::Refused:
        return closed_.Url() + path;
      case Failure::TlsToPlainPeer:
        return "https://127.0.0.1:" + std::to_string(plain_.Port()) + path;
      case Failure::OverTheSizeBound:
        Answer(ElevenBytes());
        return Url(path);
      default: {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = failure;
        return Url(path);
      }
    }
  }
  std::string CauseOf(Failure failure) const override {
    switch (failure) {
      case Failure::Refused:
        return "connection refused: ";
      case Failure::CutInTheBody:
        return "the connection closed while the answer was arriving: ";
      case Failure::Stalled:
        return "no byte within the stall time-out of 1000 ms";
      case Failure::SilentPastTotal:
        return "total time-out of 500 ms: ";
      case Failure::TlsToPlainPeer:
        return "";  // libcurl's words for the handshake it could not make
      case Failure::OverTheSizeBound:
        return kOverTheBound;
    }
    return "";
  }
  std::vector<PeerRequest> Received() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  bool OverTheWire() const override { return true; }

 private:
  mutable std::mutex mutex_;
  PeerAnswer answer_;
  std::optional<Failure> failure_;
  std::vector<PeerRequest> received_;
  ClosedPort closed_;
  // Answers in plain HTTP as soon as a client connects, before any handshake could begin.
  RawSocketServer plain_{[](RawConnection& c) { c.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"); }};
  RawSocketServer server_;  // last: its handlers stop before the state they read goes
};

// The scripted transport: the script answers in place of the wire.
class ScriptedPeer final : public ContractPeer {
 public:
  ScriptedPeer() {
    kt::SetScriptedTransport([this](const kt::SentRequest& sent) {
      std::lock_guard<std::mutex> lock(mutex_);
      PeerRequest r;
      r.method = sent.method == 1 ? "GET" : "POST";
      r.headerLines = sent.headerLines;
      r.body = sent.postData;
      received_.push_back(std::move(r));
      kt::ScriptedAnswer a;
      if (refused_) {
        a.transportError = KOR_E_TRANSPORT;
        a.cause = kRefused;
        return a;
      }
      a.status = answer_.status;
      a.statusLine = answer_.StatusLine();
      a.headers = answer_.HeaderBlock();
      a.body = answer_.body;
      return a;
    });
  }
  ~ScriptedPeer() override { kt::ClearScriptedTransport(); }

  std::string Url(const std::string& path) const override { return "http://kpi.example" + path; }
  void Answer(const PeerAnswer& answer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    refused_ = false;
  }
  std::string Fail(Failure failure, const std::string& path, std::string& why) override {
    switch (failure) {
      case Failure::Refused: {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_ = true;
        return Url(path);
      }
      case Failure::CutInTheBody:
        why = "a scripted answer comes whole or not at all: there is no connection to cut";
        return "";
      case Failure::Stalled:
      case Failure::SilentPastTotal:
        why = "a script answers at once: there is no silence to time";
        return "";
      case Failure::TlsToPlainPeer:
        why = "a script speaks no TLS";
        return "";
      case Failure::OverTheSizeBound:
        Answer(ElevenBytes());
        return Url(path);
    }
    return "";
  }
  std::string CauseOf(Failure failure) const override {
    return failure == Failure::OverTheSizeBound ? kOverTheBound : kRefused;
  }
  std::vector<PeerRequest> Received() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  bool OverTheWire() const override { return false; }

 private:
  static constexpr const char* kRefused = "connection refused: nobody listens (scripted)";
  mutable std::mutex mutex_;
  PeerAnswer answer_;
  bool refused_ = false;
  std::vector<PeerRequest> received_;
};

// --- the exchange, as the library runs it ---------------------------------------------------

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string NameOf(const std::string& line) { return Lower(line.substr(0, line.find(':'))); }

// The value as a server reads it: without the blanks around it.
std::string ValueOf(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return "";
  const std::size_t first = line.find_first_not_of(" \t", colon + 1);
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// The suite's exchanges do not ask to keep their connection: each case is about one exchange.
constexpr std::uint8_t kNoKeepAlive = 0;

enum class Transport { Libcurl, Scripted };

std::string TransportName(Transport t) { return t == Transport::Libcurl ? "Libcurl" : "Scripted"; }

class ContractFixture : public PlatformTest {
 protected:
  void MakePeer(Transport transport) {
    if (transport == Transport::Libcurl)
      peer_ = std::make_unique<SocketPeer>();
    else
      peer_ = std::make_unique<ScriptedPeer>();
    callback_ = new RecordingCallback;
  }
  void TearDown() override {
    if (callback_) callback_->Release();
    peer_.reset();
    KorResetHttpSettings();
    PlatformTest::TearDown();
  }

  KorHRESULT Get(const std::string& path) {
    return SendOne({1, peer_->Url(path), {}, std::nullopt, kNoKeepAlive}, callback_);
  }

  std::unique_ptr<ContractPeer> peer_;
  RecordingCallback* callback_ = nullptr;
};

class TransportContractTest : public ContractFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    ContractFixture::SetUp();
    MakePeer(GetParam());
  }
};

// --- answers ---------------------------------------------------------------------------------

TEST_P(TransportContractTest, AnAnswerOfAnyStatusCompletesTheTaskWithItsHeadAndBody) {
  struct Case {
    int status;
    const char* reason;
    std::string body;
  } const cases[] = {{200, "OK", "fine"},
                     {201, "Created", "scripted"},
                     {404, "Not Found", "no such thing"},
                     {500, "Internal Server Error", "it broke"},
                     {302, "Found", "moved"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    PeerAnswer answer;
    answer.status = c.status;
    answer.reason = c.reason;
    answer.headerLines = {"X-Answer: yes", "Location: " + peer_->Url("/elsewhere")};
    answer.body = c.body;
    peer_->Answer(answer);
    const std::size_t requestsBefore = peer_->Received().size();
    const int before = callback_->completions;

    KorUuid id;
    ASSERT_EQ(SendOne({1, peer_->Url("/s"), {}, std::nullopt, kNoKeepAlive}, callback_, &id), KOR_S_OK);

    EXPECT_EQ(callback_->completions, before + 1);
    EXPECT_EQ(callback_->thread, std::this_thread::get_id());
    EXPECT_EQ(callback_->requestType, KorAsyncRequest_HTTP);
    EXPECT_EQ(callback_->taskId, id.ToString());
    EXPECT_EQ(callback_->status, c.status);
    EXPECT_EQ(callback_->answerRc, KOR_S_OK);
    EXPECT_EQ(callback_->body, c.body);
    EXPECT_EQ(callback_->statusLine, answer.StatusLine());
    EXPECT_EQ(callback_->headerBlock, answer.HeaderBlock());
    // A redirect is an answer, not an instruction.
    EXPECT_EQ(peer_->Received().size(), requestsBefore + 1);

    // An answer of any status is no failure: no cause, the head as it came.
    const KorHttpExchangeReport report = KorHttpLastExchange();
    EXPECT_EQ(report.code, 0);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.statusLine, answer.StatusLine());
    EXPECT_EQ(report.responseHeaders, answer.HeaderBlock());
    EXPECT_NE(report.responseHeaders.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(report.cause, "");
    if (peer_->OverTheWire()) {
      EXPECT_GT(report.elapsed.count(), 0);
    }
  }
}

TEST_P(TransportContractTest, AnswerHeaderLinesKeepTheirOrderAndEmptyValues) {
  PeerAnswer answer;
  answer.headerLines = {"X-Zulu: last name first", "X-Empty:", "X-Blank: ", "X-Alpha: a", "X-Alpha: again",
                        "X-Spaced:  two blanks"};
  answer.body = "h";
  peer_->Answer(answer);
  ASSERT_EQ(Get("/h"), KOR_S_OK);
  EXPECT_EQ(callback_->headerBlock, answer.HeaderBlock());
  EXPECT_EQ(KorHttpLastExchange().responseHeaders, answer.HeaderBlock());
}

TEST_P(TransportContractTest, BodiesArriveWholeAndAnEmptyBodyHasNoBuffer) {
  std::string large(50u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  struct Case {
    const char* name;
    int status;
    const char* reason;
    std::string body;
  } const cases[] = {
      {"zero byte inside", 200, "OK", std::string("ab\0cd", 5)},
      {"empty 200", 200, "OK", ""},
      {"empty 204", 204, "No Content", ""},
      {"50 MB", 200, "OK", large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerAnswer answer;
    answer.status = c.status;
    answer.reason = c.reason;
    answer.headerLines = {"Content-Type: application/octet-stream"};
    answer.body = c.body;
    peer_->Answer(answer);
    callback_->body = "left from before";
    ASSERT_EQ(Get("/b"), KOR_S_OK);
    EXPECT_EQ(callback_->status, c.status);
    EXPECT_EQ(callback_->hasBody, !c.body.empty());
    ASSERT_EQ(callback_->body.size(), c.body.size());
    EXPECT_TRUE(callback_->body == c.body);  // not EXPECT_EQ: a failure would print 50 MB
  }
}

TEST_P(TransportContractTest, AnswersPastTheSizeBoundFailAndAnswersAtItArrive) {
  constexpr std::size_t kBound = 1000;
  KorHttpSettings settings = KorGetHttpSettings();
  settings.maxBodyBytes = kBound;
  KorSetHttpSettings(settings);
  struct Case {
    const char* name;
    std::vector<std::string> headerLines;
    std::size_t bodyBytes;
    bool arrives;
  } const cases[] = {
      {"a body at the bound", {}, kBound, true},
      {"a body one past it", {}, kBound + 1, false},
      {"a header block past it", {"X-Big: " + std::string(kBound, 'h')}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerAnswer answer;
    answer.headerLines = c.headerLines;
    answer.body = std::string(c.bodyBytes, 's');
    peer_->Answer(answer);
    const int before = callback_->completions;
    const KorHRESULT rc = Get("/sized");
    if (c.arrives) {
      ASSERT_EQ(rc, KOR_S_OK);
      EXPECT_EQ(callback_->body.size(), kBound);
    } else {
      EXPECT_EQ(rc, KOR_E_ANSWERTOOLARGE);
      EXPECT_EQ(callback_->completions, before);
      const KorHttpExchangeReport report = KorHttpLastExchange();
      EXPECT_EQ(report.code, KOR_E_ANSWERTOOLARGE);
      EXPECT_EQ(report.cause, "answer over the size bound of 1000 bytes");
      EXPECT_EQ(report.status, 0);
    }
  }
}

// --- requests --------------------------------------------------------------------------------

TEST_P(TransportContractTest, MethodBodyAndHeaderLinesReachThePeerInOrderEmptyValuesIncluded) {
  const std::vector<std::string> lines = {
      "X-First:1",  "X-Empty:", "SecurityContext: ", "Accept:", "X-Blanks:  \t", "Content-Type:text/plain",
      "X-Last: z y"};
  struct Case {
    const char* name;
    int method;
    std::vector<std::string> lines;
    std::optional<std::string> postData;
    const char* wantMethod;
  } const cases[] = {
      {"POST with lines and a body", 0, lines, std::string("b=1&c=2"), "POST"},
      {"GET with one line", 1, {"H:v"}, std::nullopt, "GET"},
      {"GET with a body", 1, {}, std::string("q=the data"), "GET"},
  };
  peer_->Answer(PeerAnswer{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = peer_->Received().size();
    ASSERT_EQ(SendOne({c.method, peer_->Url("/w"), c.lines, c.postData, kNoKeepAlive}, callback_), KOR_S_OK);
    const std::vector<PeerRequest> received = peer_->Received();
    ASSERT_EQ(received.size(), before + 1);
    const PeerRequest& got = received.back();
    EXPECT_EQ(got.method, c.wantMethod);
    EXPECT_EQ(got.body, c.postData.value_or(""));

    // The given lines, in the order given, each once: a given line replaces the transport's own
    // line of that name rather than joining it.
    std::vector<std::string> given;
    for (const std::string& l : c.lines) given.push_back(NameOf(l));
    std::vector<std::string> arrived;
    for (const std::string& l : got.headerLines)
      if (std::find(given.begin(), given.end(), NameOf(l)) != given.end()) arrived.push_back(l);
    ASSERT_EQ(arrived.size(), c.lines.size());
    for (std::size_t i = 0; i < arrived.size(); ++i) {
      SCOPED_TRACE(c.lines[i]);
      EXPECT_EQ(NameOf(arrived[i]), given[i]);
      EXPECT_EQ(ValueOf(arrived[i]), ValueOf(c.lines[i]));
    }
    const auto givenName = [&given](const char* name) {
      return std::find(given.begin(), given.end(), name) != given.end();
    };
    for (const std::string& l : got.headerLines) {
      if (givenName("accept")) {
        EXPECT_NE(l, "Accept: */*");
      }
      if (givenName("content-type")) {
        EXPECT_EQ(l.find("application/x-www-form-urlencoded"), std::string::npos) << l;
      }
    }
  }
}

// Each line in its exact form: on the wire as libcurl writes it (as given, the blanks of an
// empty value dropped), to a script as given.
TEST_P(TransportContractTest, HeaderLinesReachThePeerInTheirExactForm) {
  const std::vector<std::string> lines = {
      "X-First:1",  "X-Empty:", "SecurityContext: ", "Accept:", "X-Blanks:  \t", "Content-Type:text/plain",
      "X-Last: z y"};
  peer_->Answer(PeerAnswer{});
  ASSERT_EQ(SendOne({0, peer_->Url("/w"), lines, std::string("b"), kNoKeepAlive}, callback_), KOR_S_OK);
  const std::vector<PeerRequest> received = peer_->Received();
  ASSERT_EQ(received.size(), 1u);
  if (!peer_->OverTheWire()) {
    EXPECT_EQ(received[0].headerLines, lines);
    return;
  }
  const std::vector<std::string> wanted = {
      "X-First:1", "X-Empty:", "SecurityContext:", "Accept:", "X-Blanks:", "Content-Type:text/plain", "X-Last: z y"};
  auto from = received[0].headerLines.begin();
  for (const std::string& w : wanted) {
    SCOPED_TRACE(w);
    const auto found = std::find(from, received[0].headerLines.end(), w);
    ASSERT_NE(found, received[0].headerLines.end());
    from = found + 1;
  }
}

// --- failures --------------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  Failure failure;
  milliseconds stall, total;
  std::uint64_t bound;  // 0: the default
  KorHRESULT code;
};

const FailureCase kFailures[] = {
    {"Refused", Failure::Refused, milliseconds(15000), milliseconds(120000), 0, KOR_E_TRANSPORT},
    {"CutInTheBody", Failure::CutInTheBody, milliseconds(15000), milliseconds(120000), 0, KOR_E_TRANSPORT},
    {"SilentPastTheStallTimeOut", Failure::Stalled, milliseconds(1000), milliseconds(0), 0, KOR_E_TIMEOUT},
    {"SilentPastTheTotalTimeOut", Failure::SilentPastTotal, milliseconds(0), milliseconds(500), 0, KOR_E_TIMEOUT},
    {"TlsToAPlainPeer", Failure::TlsToPlainPeer, milliseconds(15000), milliseconds(120000), 0, KOR_E_TLS},
    {"OverTheSizeBound", Failure::OverTheSizeBound, milliseconds(15000), milliseconds(120000), 10,
     KOR_E_ANSWERTOOLARGE},
};

// Names in the test list instead of the bytes of the parameters.
void PrintTo(Transport t, std::ostream* os) { *os << TransportName(t); }
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TransportFailureTest : public ContractFixture,
                             public ::testing::WithParamInterface<std::tuple<Transport, FailureCase>> {
 protected:
  void SetUp() override {
    ContractFixture::SetUp();
    MakePeer(std::get<0>(GetParam()));
  }
};

TEST_P(TransportFailureTest, GivesItsCodeAndCauseToTheHostAndTheTraceAndNoCompletion) {
  const FailureCase& c = std::get<1>(GetParam());
  std::string why;
  const std::string url = peer_->Fail(c.failure, "/nobody?ticket=T0P", why);
  if (url.empty()) GTEST_SKIP() << why;
  KorHttpSettings settings = KorGetHttpSettings();
  settings.stallTimeout = c.stall;
  settings.totalTimeout = c.total;
  settings.maxBodyBytes = c.bound;
  KorSetHttpSettings(settings);
  const KorTraMode traceBefore = KorHttpTrace().GetMode();
  KorHttpTrace().SetMode(KorTraMode_On);
  kt::ClearTrace();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendOne({1, url, {}, std::nullopt, kNoKeepAlive}, callback_), c.code);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // ended by its limit
  KorHttpTrace().SetMode(traceBefore);
  EXPECT_EQ(callback_->completions, 0);
  const KorHttpExchangeReport report = KorHttpLastExchange();
  EXPECT_EQ(report.url, url);
  EXPECT_TRUE(report.get);
  EXPECT_EQ(report.code, c.code);
  EXPECT_EQ(report.status, 0);
  EXPECT_FALSE(report.cause.empty());
  EXPECT_EQ(report.cause.rfind(peer_->CauseOf(c.failure), 0), 0u) << report.cause;
  EXPECT_TRUE(report.answer.empty());

  // The trace names the exchange without its query, and why it failed.
  const std::string traced = "[E] HTTP GET " + url.substr(0, url.find('?')) + " failed: " + report.cause;
  bool found = false;
  for (const std::string& line : kt::TraceLines()) {
    EXPECT_EQ(line.find("T0P"), std::string::npos) << line;
    found = found || line == traced;
  }
  EXPECT_TRUE(found) << traced;

  // The service goes on: the next exchange gets its whole answer.
  KorResetHttpSettings();
  PeerAnswer alive;
  alive.body = "alive";
  peer_->Answer(alive);
  ASSERT_EQ(Get("/after"), KOR_S_OK);
  EXPECT_EQ(callback_->body, "alive");
  EXPECT_EQ(callback_->completions, 1);
}

INSTANTIATE_TEST_SUITE_P(, TransportContractTest, ::testing::Values(Transport::Libcurl, Transport::Scripted),
                         [](const ::testing::TestParamInfo<Transport>& p) { return TransportName(p.param); });

INSTANTIATE_TEST_SUITE_P(, TransportFailureTest,
                         ::testing::Combine(::testing::Values(Transport::Libcurl, Transport::Scripted),
                                            ::testing::ValuesIn(kFailures)),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, FailureCase>>& p) {
                           return TransportName(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
                         });

// --- the scripted transport's own place ----------------------------------------------------

class ScriptedTransportTest : public PlatformTest {};

// Clearing the script gives the exchanges back to the wire.
TEST_F(ScriptedTransportTest, ClearingItSendsOverTheWireAgain) {
  auto* callback = new RecordingCallback;
  {
    ScriptedPeer scripted;
    PeerAnswer answer;
    answer.body = "scripted";
    scripted.Answer(answer);
    EXPECT_EQ(SendOne({1, scripted.Url("/x"), {}, std::nullopt, kNoKeepAlive}, callback), KOR_S_OK);
    EXPECT_EQ(callback->body, "scripted");
  }
  SocketPeer wire;
  PeerAnswer real;
  real.body = "real";
  wire.Answer(real);
  ASSERT_EQ(SendOne({1, wire.Url("/real"), {}, std::nullopt, kNoKeepAlive}, callback), KOR_S_OK);
  EXPECT_EQ(callback->body, "real");
  EXPECT_EQ(wire.Received().size(), 1u);
  callback->Release();
}

}  // namespace
