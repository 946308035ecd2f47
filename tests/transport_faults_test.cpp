// Transport faults as the library sees them: peers that refuse, reset, stall, redirect, send
// very large bodies or present a certificate nobody vouches for, each through both ways the
// library runs one exchange (KorDQSustainabilityToolbox::SendRequest with a URL and
// KorDQSustainabilityWebServicesUtilities::CallWebservice).
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQTestHelpers.h"
#include "KorHttpDiagnostics.h"
#include "KorHttpSettings.h"
#include "KorPlatformTesting.h"
#include "LoopbackServer.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

namespace {

using Toolbox = KorDQSustainabilityToolbox;
using Utilities = KorDQSustainabilityWebServicesUtilities;
using std::chrono::milliseconds;

// What one exchange left behind, whichever way it ran.
struct Seen {
  KorHRESULT code = 0;
  bool status = false;
  std::string answer;
  std::size_t reports = 0;  // assertion reports made during the exchange
  std::string reportFile;   // the source file the first one names
};

class TransportFaultsTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    KorPlatformTesting::ClearSession();  // the utilities object below then sends nothing
    utilities = Make<Utilities>();
    healthy.Script("/ok", {Answer::Text(200, "still fine")});
  }
  void TearDown() override {
    utilities.reset();
    PlatformTest::TearDown();
  }

  static Seen ViaSendRequest(const std::string& url, Toolbox::RequestMode mode = Toolbox::GET,
                             const std::string& data = "") {
    KorPlatformTesting::ClearAssertions();
    auto callback = Make<KorDQSustainabilityAsyncTaskCB>();
    KorDQSustainabilityAsyncTaskCB* cb = callback.get();
    KorDQSustainabilityRequestHeaders* none = nullptr;
    Seen seen;
    seen.code = Toolbox::SendRequest(KorUnicodeString(url.c_str()), mode, none, KorUnicodeString(data.c_str()), cb);
    seen.status = cb->GetStatus();
    seen.answer = cb->GetAnswer().Utf8();
    const std::vector<KorPlatformTesting::AssertionReport> reports = KorPlatformTesting::Assertions();
    seen.reports = reports.size();
    if (!reports.empty()) seen.reportFile = reports.front().file;
    return seen;
  }

  Seen ViaCallWebservice(const std::string& url, Utilities::RequestMode mode = Utilities::GET,
                         const std::string& data = "") {
    KorPlatformTesting::ClearAssertions();
    KorUnicodeString line("X-Fault-Test:1"), answer("previous answer");
    Seen seen;
    seen.code =
        utilities->CallWebservice(KorUnicodeString(url.c_str()), mode, line, KorUnicodeString(data.c_str()), answer);
    seen.status = seen.code == 1;
    seen.answer = answer.Utf8();
    const std::vector<KorPlatformTesting::AssertionReport> reports = KorPlatformTesting::Assertions();
    seen.reports = reports.size();
    if (!reports.empty()) seen.reportFile = reports.front().file;
    return seen;
  }

  // A failed exchange must not poison what the transport keeps for the next one.
  void ExpectHealthyExchangeAfterwards() {
    const Seen after = ViaSendRequest(healthy.Url() + "/ok");
    EXPECT_EQ(after.code, 1);
    EXPECT_TRUE(after.status);
    EXPECT_EQ(after.answer, "still fine");
  }

  // The outcome of a transport failure: SendRequest reports it and returns the task
  // service's code with the callback untouched; CallWebservice gives 0 and an empty answer.
  void ExpectFailure(const std::string& url, KorHRESULT code) {
    {
      SCOPED_TRACE("SendRequest");
      const Seen seen = ViaSendRequest(url);
      EXPECT_EQ(seen.code, code);
      EXPECT_FALSE(seen.status);
      EXPECT_EQ(seen.answer, "");
      EXPECT_EQ(seen.reports, 1u);
      // Named as the source tree names it, never by the build machine's path.
      EXPECT_EQ(seen.reportFile.rfind("KorDQSustainabilityWrapper.m/src/", 0), 0u) << seen.reportFile;
    }
    {
      SCOPED_TRACE("CallWebservice");
      const Seen seen = ViaCallWebservice(url, Utilities::POST, "a=1");
      EXPECT_EQ(seen.code, 0);
      EXPECT_EQ(seen.answer, "");
      EXPECT_EQ(seen.reports, 0u);
    }
    ExpectHealthyExchangeAfterwards();
  }

  LoopbackServer healthy;
  Owned<Utilities> utilities;
};

TEST_F(TransportFaultsTest, ConnectionRefused) {
  ClosedPort closed;
  ExpectFailure(closed.Url() + "/nobody", KOR_E_TRANSPORT);
}

TEST_F(TransportFaultsTest, ConnectionEndsInTheMiddleOfTheAnswer) {
  const std::string half(32768, 'h');
  struct Case {
    const char* what;
    std::string sent;  // what the server writes before it ends the connection
    bool reset;        // RST, else an orderly close (FIN)
  } cases[] = {
      {"reset before any answer", "", true},
      {"reset in the middle of a sized body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half, true},
      {"reset in the middle of a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + half, true},
      {"reset in the middle of the head", "HTTP/1.1 200 OK\r\nContent-Le", true},
      {"closed in the middle of a sized body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half, false},
      {"closed in the middle of a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + half,
       false},
      {"closed in the middle of the head", "HTTP/1.1 200 OK\r\nContent-Le", false},
      {"closed before any answer", "", false},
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
    ExpectFailure(server.Url() + "/cut", KOR_E_TRANSPORT);
    // One connection per exchange: a broken answer is not retried behind the caller's back.
    EXPECT_EQ(server.Accepted(), 2);
  }
}

TEST_F(TransportFaultsTest, SilentServerEndsAtTheStallOrFirstByteTimeOut) {
  KorHttpSettings settings = KorGetHttpSettings();
  settings.stallTimeout = milliseconds(1000);
  settings.firstByteTimeout = milliseconds(1000);
  settings.totalTimeout = milliseconds(0);  // no overall limit: only the stall or first-byte time-out can end these
  KorSetHttpSettings(settings);

  struct Case {
    const char* what;
    std::string sent;  // then nothing more
  } cases[] = {
      {"accepts and never answers", ""},
      {"sends half a status line", "HTTP/1.1 20"},
      {"answers the head, never the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
      {"stops halfway through the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocketServer server([&c](RawConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.sent);
      // Held open until the server stops. Should the stall time-out not fire, the connection
      // closes after 20 s and the exchange fails with another code, so the test still ends.
      connection.WaitForStop(std::chrono::seconds(20));
    });
    ExpectFailure(server.Url() + "/silent", KOR_E_TIMEOUT);
  }
}

TEST_F(TransportFaultsTest, AnswerThatKeepsTricklingIsNotAStall) {
  // Slower than a byte a second on average, but never quiet for as long as the stall
  // time-out: the exchange goes on to the end.
  KorHttpSettings settings = KorGetHttpSettings();
  settings.stallTimeout = milliseconds(2000);
  settings.totalTimeout = milliseconds(0);
  KorSetHttpSettings(settings);
  const std::string body = "drip!";
  RawSocketServer server([&body](RawConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (char ch : body) {
      if (!connection.Send(std::string(1, ch)) || connection.WaitForStop(milliseconds(1200))) return;
    }
  });
  const Seen seen = ViaSendRequest(server.Url() + "/drip");
  EXPECT_EQ(seen.code, 1);
  EXPECT_TRUE(seen.status);
  EXPECT_EQ(seen.answer, body);
  EXPECT_EQ(seen.reports, 0u);
}

TEST_F(TransportFaultsTest, EachTimeOutBoundsItsOwnPartOfTheExchangeAndNamesItsLimit) {
  struct Case {
    const char* what;
    milliseconds stall, firstByte, total;
    milliseconds think;  // before the answer
    std::string head;    // then the body, a byte every `drip`
    milliseconds drip;
    bool silentAfterFirstByte;  // a body byte, then silence
    bool reused;                // the connection has carried an exchange before
    KorHRESULT code;
    std::string cause;  // the cause begins with it; empty: the answer comes whole
  } const cases[] = {
      {"computes past the stall limit", milliseconds(1000), milliseconds(0), milliseconds(0), milliseconds(2000),
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", milliseconds(0), false, false, 1, ""},
      {"computes past the first-byte limit", milliseconds(1000), milliseconds(1000), milliseconds(0),
       milliseconds(2000), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", milliseconds(0), false, false, KOR_E_TIMEOUT,
       "no answer within the first-byte time-out of 1000 ms"},
      {"stops after its first body bytes", milliseconds(1000), milliseconds(5000), milliseconds(0), milliseconds(0),
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", milliseconds(0), true, false, KOR_E_TIMEOUT,
       "no byte within the stall time-out of 1000 ms"},
      {"drips past the total", milliseconds(1000), milliseconds(0), milliseconds(1500), milliseconds(0),
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", milliseconds(600), false, false, KOR_E_TIMEOUT,
       "total time-out of 1500 ms: "},
      {"drips past the total on a reused connection", milliseconds(1000), milliseconds(0), milliseconds(1500),
       milliseconds(0), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", milliseconds(600), false, true, KOR_E_TIMEOUT,
       "total time-out of 1500 ms: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorHttpSettings settings = KorGetHttpSettings();
    settings.stallTimeout = c.stall;
    settings.firstByteTimeout = c.firstByte;
    settings.totalTimeout = c.total;
    KorSetHttpSettings(settings);
    RawSocketServer server([&c](RawConnection& connection) {
      connection.ReadRequest();
      if (c.reused) {
        if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")) return;
        connection.ReadRequest();
      }
      if (connection.WaitForStop(c.think) || !connection.Send(c.head)) return;
      for (char ch : std::string("slow")) {
        if (!connection.Send(std::string(1, ch))) return;
        if (c.silentAfterFirstByte) {
          connection.WaitForStop(std::chrono::seconds(10));  // the client gives up first
          return;
        }
        if (connection.WaitForStop(c.drip)) return;
      }
    });
    if (c.reused) {
      ASSERT_EQ(ViaSendRequest(server.Url() + "/first").answer, "first");
    }
    const Seen seen = ViaSendRequest(server.Url() + "/think");
    if (c.reused) {
      EXPECT_EQ(server.Accepted(), 1);
    }
    const KorHttpExchangeReport report = KorHttpLastExchange();
    if (c.cause.empty()) {
      EXPECT_EQ(seen.code, 1) << report.cause;
      EXPECT_TRUE(seen.status);
      EXPECT_EQ(seen.answer, "slow");
    } else {
      EXPECT_EQ(seen.code, c.code);
      EXPECT_EQ(report.code, c.code);
      EXPECT_EQ(report.cause.rfind(c.cause, 0), 0u) << report.cause;
    }
  }
}

TEST_F(TransportFaultsTest, RedirectIsTheAnswerAndIsNotFollowed) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    healthy.Clear();
    healthy.Script("/ok", {Answer::Text(200, "still fine")});
    Answer moved = Answer::Text(status, "moved elsewhere");
    moved.headers = {{"Location", healthy.Url() + "/target"}};
    healthy.Script("/moved", {moved});
    healthy.Script("/target", {Answer::Text(200, "the target")});

    const Seen sent = ViaSendRequest(healthy.Url() + "/moved");
    EXPECT_EQ(sent.code, 1);
    EXPECT_FALSE(sent.status);
    EXPECT_EQ(sent.answer, "moved elsewhere");
    EXPECT_EQ(sent.reports, 0u);

    const Seen called = ViaCallWebservice(healthy.Url() + "/moved", Utilities::POST, "a=1");
    EXPECT_EQ(called.code, 0);
    EXPECT_EQ(called.answer, "moved elsewhere");

    EXPECT_EQ(healthy.RequestsTo("/moved").size(), 2u);
    EXPECT_TRUE(healthy.RequestsTo("/target").empty());
  }
}

TEST_F(TransportFaultsTest, FiftyMegabyteBodyArrivesWhole) {
  // Varied printable bytes, so a lost, repeated or reordered block changes the text.
  std::string big(50u << 20, ' ');
  std::uint32_t x = 12345;
  for (char& ch : big) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>('!' + (x >> 16) % 94);
  }
  healthy.Script("/big", {Answer::Text(200, big, "application/octet-stream")});

  const Seen sent = ViaSendRequest(healthy.Url() + "/big");
  EXPECT_EQ(sent.code, 1);
  EXPECT_TRUE(sent.status);
  EXPECT_EQ(sent.answer.size(), big.size());
  EXPECT_TRUE(sent.answer == big);  // not EXPECT_EQ: a failure would print 100 MB

  const Seen called = ViaCallWebservice(healthy.Url() + "/big");
  EXPECT_EQ(called.code, 1);
  EXPECT_EQ(called.answer.size(), big.size());
  EXPECT_TRUE(called.answer == big);
}

TEST_F(TransportFaultsTest, AnAnswerThatCannotBeHandedOverIsNoSuccess) {
  healthy.Script("/first", {Answer::Text(200, "the first answer")});
  healthy.Script("/second", {Answer::Text(200, "the second answer")});
  auto callback = Make<KorDQSustainabilityAsyncTaskCB>();
  KorDQSustainabilityAsyncTaskCB* cb = callback.get();
  KorDQSustainabilityRequestHeaders* none = nullptr;
  ASSERT_EQ(Toolbox::SendRequest(KorUnicodeString((healthy.Url() + "/first").c_str()), Toolbox::GET, none,
                                 KorUnicodeString(), cb),
            1);
  ASSERT_TRUE(cb->GetStatus());

  KorPlatformTesting::FailNextAnswerAllocation();
  EXPECT_EQ(Toolbox::SendRequest(KorUnicodeString((healthy.Url() + "/second").c_str()), Toolbox::GET, none,
                                 KorUnicodeString(), cb),
            1);
  // The exchange ran, but its answer never reached the callback: the old one must not pass
  // for it.
  EXPECT_FALSE(cb->GetStatus());
  EXPECT_EQ(cb->GetAnswer().Utf8(), "the first answer");

  const Seen called = ViaCallWebservice(healthy.Url() + "/second");
  EXPECT_EQ(called.code, 1);
  EXPECT_EQ(called.answer, "the second answer");
}

// --- TLS -------------------------------------------------------------------------------------

// A self-signed certificate and its key, made with the openssl command in a directory of its
// own that goes with the object.
class SelfSignedCertificate {
 public:
  explicit SelfSignedCertificate(const std::string& subjectAltName) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("kordq_tls_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    cert = (dir_ / "cert.pem").string();
    key = (dir_ / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=kordq-test"
        " -addext subjectAltName=" +
        subjectAltName + " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(cert))
      throw std::runtime_error("cannot make a certificate with the openssl command");
  }
  ~SelfSignedCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  std::string cert, key;

 private:
  std::filesystem::path dir_;
};

// An HTTPS server on 127.0.0.1 answering GET and POST /tls with 200 "over tls".
class TlsServer {
 public:
  explicit TlsServer(const SelfSignedCertificate& certificate)
      : server_(certificate.cert.c_str(), certificate.key.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("the TLS server rejected its certificate");
    server_.set_keep_alive_max_count(1);  // no kept connection that would hold up stop()
    const auto answer = [this](const httplib::Request&, httplib::Response& res) {
      ++served_;
      res.set_content("over tls", "text/plain");
    };
    server_.Get("/tls", answer);
    server_.Post("/tls", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the TLS server cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitUntilRunning();
  }
  ~TlsServer() {
    WaitUntilRunning();  // a stop before the listener runs would leave join() waiting
    server_.stop();
    thread_.join();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/tls"; }
  int Served() const { return served_.load(); }

 private:
  void WaitUntilRunning() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(1));
  }

  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<int> served_{0};
};

void UseSessionCA(const std::string& caFile) {
  boost::json::object session;
  if (!caFile.empty()) session["http"] = boost::json::object{{"caFile", caFile}};
  UseSession(session);
}

TEST_F(TransportFaultsTest, SelfSignedCertificateNeedsTheSessionsAuthority) {
  const SelfSignedCertificate good("IP:127.0.0.1");
  const SelfSignedCertificate stranger("IP:127.0.0.1");
  const SelfSignedCertificate otherName("DNS:elsewhere.invalid");
  TlsServer server(good);
  TlsServer misnamed(otherName);
  const std::string missing = good.cert + ".missing";

  struct Case {
    const char* what;
    std::string sessionCA;   // empty: the session names none
    std::string settingsCA;  // empty: the host sets none
    const TlsServer* target;
    bool accepted;
  } cases[] = {
      {"nobody names an authority", "", "", &server, false},
      {"the session names it", good.cert, "", &server, true},
      {"the host's settings name it", "", good.cert, &server, true},
      {"the host's setting wins over the session's", good.cert, stranger.cert, &server, false},
      {"the session names another authority", stranger.cert, "", &server, false},
      {"the session names a file that does not exist", missing, "", &server, false},
      {"a trusted certificate for another host", otherName.cert, "", &misnamed, false},
      {"accepted again after the refusals", good.cert, "", &server, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseSessionCA(c.sessionCA);
    KorHttpSettings settings = KorGetHttpSettings();
    settings.caFile = c.settingsCA;
    KorSetHttpSettings(settings);
    const int servedBefore = c.target->Served();

    const Seen sent = ViaSendRequest(c.target->Url());
    const Seen called = ViaCallWebservice(c.target->Url(), Utilities::POST, "a=1");
    if (c.accepted) {
      EXPECT_EQ(sent.code, 1);
      EXPECT_TRUE(sent.status);
      EXPECT_EQ(sent.answer, "over tls");
      EXPECT_EQ(sent.reports, 0u);
      EXPECT_EQ(called.code, 1);
      EXPECT_EQ(called.answer, "over tls");
      EXPECT_EQ(c.target->Served() - servedBefore, 2);
    } else {
      EXPECT_EQ(sent.code, KOR_E_TLS);
      EXPECT_FALSE(sent.status);
      EXPECT_EQ(sent.answer, "");
      EXPECT_EQ(sent.reports, 1u);
      EXPECT_EQ(called.code, 0);
      EXPECT_EQ(called.answer, "");
      EXPECT_EQ(c.target->Served(), servedBefore);  // refused before any request went out
    }
  }
  ExpectHealthyExchangeAfterwards();
}

// --- causes: what the host can learn of a failed exchange ------------------------------------

// The code, cause and trace line of each failure a peer causes are held over both transports in
// transport_contract_test.cpp.

TEST_F(TransportFaultsTest, ARefusedHeaderLineIsNamedWithItsValueMasked) {
  struct Case {
    const char* what;
    std::string line;
    std::string cause;
  } const cases[] = {
      {"a line break", "SecurityContext: s3cr3t.ctx\r\nX-Smuggled: 1",
       "header line 1 refused: it holds a CR, LF or zero byte (\"SecurityContext: ***\")"},
      {"no colon", "NoColonHere", "header line 1 refused: it is no \"Name: value\" line (\"NoColonHere...\")"},
      {"nothing before the colon", ":s3cr3t", "header line 1 refused: it is no \"Name: value\" line (\": ***\")"},
      {"libcurl's empty-header form", "Name;", "header line 1 refused: it is no \"Name: value\" line (\"Name;...\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorUnicodeString line(c.line.c_str()), answer("previous answer");
    EXPECT_EQ(utilities->CallWebservice(KorUnicodeString((healthy.Url() + "/ok").c_str()), Utilities::GET, line,
                                        KorUnicodeString(), answer),
              0);
    const KorHttpExchangeReport report = KorHttpLastExchange();
    EXPECT_EQ(report.code, KOR_E_INVALIDHEADER);
    EXPECT_EQ(report.cause, c.cause);
    EXPECT_TRUE(healthy.Requests().empty());
  }
}

TEST_F(TransportFaultsTest, AHeaderSetEntryWithoutANameIsRefusedBeforeSending) {
  auto headers = Make<KorDQSustainabilityRequestHeaders>();
  ASSERT_EQ(headers->SetHeader("", "s3cr3t"), 0);  // written as ":s3cr3t"
  auto callback = Make<KorDQSustainabilityAsyncTaskCB>();
  KorDQSustainabilityRequestHeaders* set = headers.get();
  KorDQSustainabilityAsyncTaskCB* cb = callback.get();
  KorPlatformTesting::ClearAssertions();
  EXPECT_EQ(Toolbox::SendRequest(KorUnicodeString((healthy.Url() + "/ok").c_str()), Toolbox::GET, set,
                                 KorUnicodeString(), cb),
            KOR_E_INVALIDHEADER);
  EXPECT_FALSE(cb->GetStatus());
  const KorHttpExchangeReport report = KorHttpLastExchange();
  EXPECT_EQ(report.code, KOR_E_INVALIDHEADER);
  EXPECT_EQ(report.cause, "header line 1 refused: it is no \"Name: value\" line (\": ***\")");
  EXPECT_TRUE(healthy.Requests().empty());
}

TEST_F(TransportFaultsTest, AnUntrustedCertificateFailsWithTheTransportsOwnWords) {
  const SelfSignedCertificate self("IP:127.0.0.1");
  TlsServer server(self);
  EXPECT_EQ(ViaSendRequest(server.Url()).code, KOR_E_TLS);
  const KorHttpExchangeReport report = KorHttpLastExchange();
  EXPECT_EQ(report.code, KOR_E_TLS);
  EXPECT_EQ(report.cause.rfind("TLS verification failed: ", 0), 0u) << report.cause;
  EXPECT_NE(report.cause.find("certificate"), std::string::npos) << report.cause;
}

TEST_F(TransportFaultsTest, TheObserverSeesEveryExchangeAndEachThreadKeepsItsOwnLast) {
  std::vector<KorHttpExchangeReport> starts, ends;
  std::vector<std::string> bodies, answers;
  KorHttpSetExchangeObserver({[&](const KorHttpExchangeReport& r) {
                                starts.push_back(r);
                                bodies.emplace_back(r.body);
                              },
                              [&](const KorHttpExchangeReport& r) {
                                ends.push_back(r);
                                answers.emplace_back(r.answer);
                              }});
  healthy.Script("/seen", {Answer::Text(200, "seen it")});
  const Seen called = ViaCallWebservice(healthy.Url() + "/seen", Utilities::POST, "a=1&b=2");
  EXPECT_EQ(called.code, 1);
  ClosedPort closed;
  EXPECT_EQ(ViaSendRequest(closed.Url() + "/nobody").code, KOR_E_TRANSPORT);
  KorHttpSetExchangeObserver({});
  EXPECT_EQ(ViaSendRequest(healthy.Url() + "/ok").code, 1);  // no longer observed

  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(starts[0].get);
  EXPECT_EQ(starts[0].url, healthy.Url() + "/seen");
  EXPECT_EQ(starts[0].headerLines, std::vector<std::string>{"X-Fault-Test:1"});
  EXPECT_TRUE(starts[0].hasBody);
  EXPECT_EQ(bodies[0], "a=1&b=2");
  EXPECT_EQ(starts[0].status, 0);
  EXPECT_EQ(ends[0].code, 0);
  EXPECT_EQ(ends[0].status, 200);
  EXPECT_EQ(answers[0], "seen it");
  EXPECT_EQ(ends[1].code, KOR_E_TRANSPORT);
  EXPECT_EQ(ends[1].cause.rfind("connection refused: ", 0), 0u) << ends[1].cause;
  EXPECT_EQ(answers[1], "");

  // Another thread's exchange leaves this thread's report alone.
  std::thread other([&] { ViaSendRequest(closed.Url() + "/elsewhere"); });
  other.join();
  EXPECT_EQ(KorHttpLastExchange().url, healthy.Url() + "/ok");
  EXPECT_EQ(KorHttpLastExchange().code, 0);
}

}  // namespace
