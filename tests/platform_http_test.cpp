// The HTTP task service over the real transport, against a loopback server: what arrives,
// what comes back, connection reuse, transport failures and the testing hooks. What every
// transport gives back (statuses, heads, bodies, failures with causes) is held over both
// transports in transport_contract_test.cpp.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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
#include "LoopbackServer.h"
#include "RawSocketServer.h"
#include "TestSupport.h"

namespace {
using std::chrono::milliseconds;

namespace kt = KorPlatformTesting;

// A port on 127.0.0.1 that nothing listens on.
int ClosedPortNumber() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

class HttpTaskTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    callback_ = new RecordingCallback;
    ASSERT_NE(callback_, nullptr);
  }
  void TearDown() override {
    callback_->Release();
    server_.Stop();
    PlatformTest::TearDown();
  }

  KorHRESULT Get(const std::string& path) { return SendOne({1, server_.Url() + path}, callback_); }

  LoopbackServer server_;
  RecordingCallback* callback_ = nullptr;
};

TEST_F(HttpTaskTest, FileUrlCompletesWithStatusZeroAndTheFileBytes) {
  const std::string bytes("file\0bytes\n", 11);
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "kor_http_file_url.bin";
  std::ofstream(path, std::ios::binary) << bytes;

  ASSERT_EQ(SendOne({1, "file://" + path.string()}, callback_), KOR_S_OK);
  EXPECT_EQ(callback_->completions, 1);
  EXPECT_EQ(callback_->status, 0);
  EXPECT_EQ(callback_->body, bytes);

  // A file that is not there is a failure of the exchange, not an answer.
  EXPECT_LT(SendOne({1, "file://" + path.string() + ".missing"}, callback_), 0);
  EXPECT_EQ(callback_->completions, 1);
  std::filesystem::remove(path);
}

TEST_F(HttpTaskTest, MethodAndBodyFollowEachRequestOnAReusedConnection) {
  // One connection carries them all, so a method left over from the previous exchange
  // would show here.
  struct Case {
    int method;
    std::optional<std::string> postData;
    const char* wantMethod;
    const char* wantBody;
  } const cases[] = {
      {0, "a=1&b=2", "POST", "a=1&b=2"}, {1, std::nullopt, "GET", ""}, {1, "q=the data", "GET", "q=the data"},
      {0, std::nullopt, "POST", ""},     {2, "x=y", "POST", "x=y"},  // only 1 means GET
      {1, std::nullopt, "GET", ""},
  };
  server_.Script("/m", {Answer::Text(200, "ok")});
  for (const Case& c : cases) ASSERT_EQ(SendOne({c.method, server_.Url() + "/m", {}, c.postData}, callback_), KOR_S_OK);

  const std::vector<RecordedRequest> seen = server_.RequestsTo("/m");
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].method, cases[i].wantMethod);
    EXPECT_EQ(seen[i].body, cases[i].wantBody);
    EXPECT_EQ(seen[i].remotePort, seen[0].remotePort);
    if (cases[i].postData) {
      EXPECT_EQ(seen[i].Header("Content-Length"), std::to_string(seen[i].body.size()));
    }
  }
}

TEST_F(HttpTaskTest, LargePostIsSentWithoutExpectAndHeaderLinesUnchanged) {
  const std::string body(8u << 20, 'p');
  const std::vector<std::string> lines = {
      "Content-Type:application/x-www-form-urlencoded; charset=UTF-8",
      "SecurityContext: ctx.role.org",
      "X-Spaced:  two leading blanks",
  };
  server_.Script("/post", {Answer::Text(200, "taken")});

  ASSERT_EQ(SendOne({0, server_.Url() + "/post", lines, body}, callback_), KOR_S_OK);

  const std::vector<RecordedRequest> seen = server_.RequestsTo("/post");
  ASSERT_EQ(seen.size(), 1u) << callback_->status << " " << callback_->body << " " << server_.Requests().size();
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_TRUE(seen[0].body == body);
  EXPECT_FALSE(seen[0].HasHeader("Expect"));
  EXPECT_EQ(seen[0].HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(seen[0].Header("SecurityContext"), "ctx.role.org");
  EXPECT_EQ(seen[0].Header("X-Spaced"), "two leading blanks");  // the server trims the blanks it reads
  EXPECT_EQ(callback_->body, "taken");
}

TEST_F(HttpTaskTest, TheServerRecordsQueryAndFormFieldsDecoded) {
  server_.Script("/f", {Answer::Text(200, "f")});
  const std::vector<std::string> form = {"Content-Type:application/x-www-form-urlencoded"};
  ASSERT_EQ(SendOne({0, server_.Url() + "/f?q=a%20b&n=1", form, std::string("Domain=x%2By&Metrics=m+n")}, callback_),
            KOR_S_OK);
  ASSERT_EQ(SendOne({1, server_.Url() + "/f?only=query"}, callback_), KOR_S_OK);

  const std::vector<RecordedRequest> seen = server_.RequestsTo("/f");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/f?q=a%20b&n=1");
  EXPECT_EQ(seen[0].query, "q=a%20b&n=1");
  EXPECT_EQ(seen[0].Param("q"), "a b");
  EXPECT_EQ(seen[0].Param("n"), "1");
  EXPECT_EQ(seen[0].Param("Domain"), "x+y");
  EXPECT_EQ(seen[0].Param("Metrics"), "m n");
  EXPECT_EQ(seen[0].body, "Domain=x%2By&Metrics=m+n");
  EXPECT_EQ(seen[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].params.size(), 1u);
  EXPECT_EQ(seen[1].Param("only"), "query");
  EXPECT_FALSE(seen[1].HasHeader("Content-Type"));
}

TEST_F(HttpTaskTest, ConnectionsAreKeptOnlyWhenTheRequestAsks) {
  server_.Script("/k", {Answer::Text(200, "k")});
  struct Case {
    std::uint8_t keepAlive;
    std::size_t wantConnections;
  } const cases[] = {{1, 1}, {0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.keepAlive});
    server_.Clear();
    server_.Script("/k", {Answer::Text(200, "k")});
    for (int i = 0; i < 5; ++i) ASSERT_EQ(SendOne({1, server_.Url() + "/k", {}, {}, c.keepAlive}, callback_), KOR_S_OK);
    std::set<int> ports;
    for (const RecordedRequest& r : server_.Requests()) ports.insert(r.remotePort);
    EXPECT_EQ(server_.Requests().size(), 5u);
    EXPECT_EQ(ports.size(), c.wantConnections);
  }
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Each thread drives its transfers with one multi handle of its own, kept between exchanges and
// freed with the thread: exchanges that succeed or fail leave no descriptor behind, and
// connections are still reused across them.
TEST_F(HttpTaskTest, ExchangesOnAThreadLeaveNoDescriptorBehind) {
  server_.Script("/ok", {Answer::Text(200, "ok")});
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPortNumber()) + "/x";
  auto some = [&] {
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(SendOne({1, server_.Url() + "/ok"}, callback_), KOR_S_OK);
      EXPECT_EQ(SendOne({1, server_.Url() + "/missing"}, callback_), KOR_S_OK);  // a 404 is an answer
      if (i % 10 == 0) {
        EXPECT_LT(SendOne({1, refused}, callback_), 0);
      }
    }
  };
  some();  // the connection and the thread's multi handle are made
  const std::size_t before = OpenDescriptors();
  some();
  EXPECT_EQ(OpenDescriptors(), before);
  std::set<int> ports;
  for (const RecordedRequest& r : server_.Requests()) ports.insert(r.remotePort);
  EXPECT_EQ(ports.size(), 1u);  // one connection for all of them

  // Another thread gets a multi handle of its own, and gives its descriptors back when it ends
  // (its connection stays in the process's cache).
  std::thread([&] { some(); }).join();
  EXPECT_LE(OpenDescriptors(), before + 1);
}

// The failures a peer causes are in transport_contract_test.cpp; these URLs are refused by the
// libcurl transport itself.
TEST_F(HttpTaskTest, UnusableUrlsGiveTheirCodeAndNoCompletion) {
  struct Case {
    const char* name;
    std::string url;
    KorHRESULT want;
  } const cases[] = {
      {"empty URL", "", KOR_E_INVALIDARG},
      {"scheme not allowed", "ftp://127.0.0.1/x", KOR_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendOne({1, c.url}, callback_), c.want);
  }
  EXPECT_EQ(callback_->completions, 0);
  // The service still works after the failures (a failed handle is not reused).
  server_.Script("/after", {Answer::Text(200, "alive")});
  EXPECT_EQ(Get("/after"), KOR_S_OK);
  EXPECT_EQ(callback_->body, "alive");
}

TEST_F(HttpTaskTest, StalledAndSlowAnswersTimeOut) {
  struct Case {
    const char* name;
    milliseconds stall, firstByte, total;
  } const cases[] = {{"first byte", milliseconds(1000), milliseconds(1000), milliseconds(60000)},
                     {"total", milliseconds(0), milliseconds(0), milliseconds(300)}};
  server_.Script("/slow", {Answer::Delayed(30000, Answer::Text(200, "too late"))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorHttpSettings settings = KorGetHttpSettings();
    settings.stallTimeout = c.stall;
    settings.firstByteTimeout = c.firstByte;
    settings.totalTimeout = c.total;
    KorSetHttpSettings(settings);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get("/slow"), KOR_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  EXPECT_EQ(callback_->completions, 0);
  EXPECT_EQ(server_.RequestsTo("/slow").size(), 2u);
}

TEST_F(HttpTaskTest, SettingsComeFromTheEnvironmentUntilAHostSetsThem) {
  const KorHttpSettings defaults;
  EXPECT_EQ(defaults.firstByteTimeout, milliseconds(0));  // only the total bounds a service's computing
  setenv("KOR_HTTP_CONNECT_TIMEOUT_MS", "1500", 1);
  setenv("KOR_HTTP_TIMEOUT_MS", "soon", 1);      // not a number: ignored
  setenv("KOR_HTTP_STALL_TIMEOUT_MS", "-4", 1);  // negative: ignored
  setenv("KOR_HTTP_FIRST_BYTE_TIMEOUT_MS", "2500", 1);
  setenv("KOR_HTTP_CA_FILE", "/etc/some-ca.pem", 1);
  setenv("KOR_HTTP_MAX_BODY_BYTES", "4096", 1);
  KorResetHttpSettings();
  KorHttpSettings s = KorGetHttpSettings();
  EXPECT_EQ(s.maxBodyBytes, 4096u);
  EXPECT_EQ(s.connectTimeout, milliseconds(1500));
  EXPECT_EQ(s.totalTimeout, defaults.totalTimeout);
  EXPECT_EQ(s.stallTimeout, defaults.stallTimeout);
  EXPECT_EQ(s.firstByteTimeout, milliseconds(2500));
  EXPECT_EQ(s.caFile, "/etc/some-ca.pem");

  s.totalTimeout = milliseconds(42);
  KorSetHttpSettings(s);
  EXPECT_EQ(KorGetHttpSettings().totalTimeout, milliseconds(42));

  for (const char* name : {"KOR_HTTP_CONNECT_TIMEOUT_MS", "KOR_HTTP_TIMEOUT_MS", "KOR_HTTP_STALL_TIMEOUT_MS",
                           "KOR_HTTP_FIRST_BYTE_TIMEOUT_MS", "KOR_HTTP_CA_FILE", "KOR_HTTP_MAX_BODY_BYTES"})
    unsetenv(name);
  KorResetHttpSettings();
  s = KorGetHttpSettings();
  EXPECT_EQ(s.connectTimeout, defaults.connectTimeout);
  EXPECT_EQ(s.totalTimeout, defaults.totalTimeout);
  EXPECT_EQ(s.firstByteTimeout, defaults.firstByteTimeout);
  EXPECT_EQ(s.caFile, "");
  EXPECT_EQ(s.maxBodyBytes, 0u);
}

// A value that is no whole number >= 0 leaves the default, says so on the HTTP trace, and is named
// for a host that would rather not run so.
TEST_F(HttpTaskTest, AnUnusableEnvironmentValueIsTracedAndNamed) {
  struct Case {
    const char* name;
    const char* value;
    bool usable;
  };
  const Case cases[] = {{"KOR_HTTP_TIMEOUT_MS", "abc", false},
                        {"KOR_HTTP_TIMEOUT_MS", "-5", false},
                        {"KOR_HTTP_TIMEOUT_MS", " 5", false},
                        {"KOR_HTTP_TIMEOUT_MS", "5s", false},
                        {"KOR_HTTP_TIMEOUT_MS", "99999999999999999999", false},
                        {"KOR_HTTP_STALL_TIMEOUT_MS", "+7", false},
                        {"KOR_HTTP_MAX_BODY_BYTES", "-1", false},
                        {"KOR_HTTP_CONNECT_TIMEOUT_MS", "0", true},
                        {"KOR_HTTP_FIRST_BYTE_TIMEOUT_MS", "250", true},
                        {"KOR_HTTP_MAX_BODY_BYTES", "", true}};
  const KorTraMode before = KorHttpTrace().GetMode();
  KorHttpTrace().SetMode(KorTraMode_On);
  KorPlatformTesting::CaptureTrace(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    KorPlatformTesting::ClearTrace();
    setenv(c.name, c.value, 1);
    KorResetHttpSettings();
    std::vector<std::string> problems = {"left over"};
    ASSERT_EQ(KorHttpEnvironmentProblems(problems), KOR_S_OK);
    const std::vector<std::string> lines = KorPlatformTesting::TraceLines();
    const KorHttpSettings used = KorGetHttpSettings();
    unsetenv(c.name);
    if (c.usable) {
      EXPECT_TRUE(problems.empty());
      EXPECT_TRUE(lines.empty());
      continue;
    }
    const std::string problem = std::string(c.name) + " is \"" + c.value + "\", not a whole number of ";
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind(problem, 0), 0u) << problems[0];
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[W] " + problem), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" is used instead"), std::string::npos) << lines[0];
    if (std::string(c.name) == "KOR_HTTP_TIMEOUT_MS") {
      // The default the line names is the one in force.
      EXPECT_EQ(used.totalTimeout, KorHttpSettings().totalTimeout);
      EXPECT_NE(lines[0].find(": " + std::to_string(KorHttpSettings().totalTimeout.count()) + " ms is used instead"),
                std::string::npos)
          << lines[0];
    }
  }
  KorPlatformTesting::CaptureTrace(false);
  KorHttpTrace().SetMode(before);
  KorResetHttpSettings();
}

TEST_F(HttpTaskTest, TheFormerMillisecondMembersStillSetTheTimeOuts) {
  KorHttpSettings s = KorGetHttpSettings();
  s.stallTimeout = milliseconds(7000);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  s.connectTimeoutMs = 1234;
  s.totalTimeoutMs = 0;
  KorSetHttpSettings(s);
  const KorHttpSettings got = KorGetHttpSettings();
  EXPECT_EQ(got.connectTimeoutMs, -1);
  EXPECT_EQ(got.stallTimeoutMs, -1);
#pragma GCC diagnostic pop
  EXPECT_EQ(got.connectTimeout, milliseconds(1234));
  EXPECT_EQ(got.totalTimeout, milliseconds(0));
  EXPECT_EQ(got.stallTimeout, milliseconds(7000));  // a former member left at -1 keeps the duration
  KorSetHttpSettings(got);
  EXPECT_EQ(KorGetHttpSettings().connectTimeout, milliseconds(1234));
}

// The transport hands libcurl a parsed URL, kept for the next exchange to the same URL: what
// goes on the wire is what libcurl makes of the text, and a text it refuses still fails as such.
TEST_F(HttpTaskTest, UrlsGoOnTheWireAsLibcurlParsesThem) {
  const std::string port = std::to_string(server_.Port());
  server_.Handle("/", [](const RecordedRequest&) { return Answer::Text(200, "any"); });
  struct Case {
    std::string url;
    std::string target;  // the request target that arrives
  } const cases[] = {
      {"http://127.0.0.1:" + port + "/a/b?x=1&y=%20z", "/a/b?x=1&y=%20z"},
      {"HTTP://127.0.0.1:" + port + "/Case", "/Case"},
      {"http://127.0.0.1:" + port, "/"},
      {"http://127.0.0.1:" + port + "/p#fragment", "/p"},
      {"http://127.0.0.1:" + port + "/a/../b/./c", "/b/c"},
      {"127.0.0.1:" + port + "/guessed", "/guessed"},
      {"http://127.0.0.1:" + port + "/a/b?x=1&y=%20z", "/a/b?x=1&y=%20z"},  // parsed before: kept
  };
  for (int round = 0; round < 2; ++round) {  // the second round alternates with the cache warm
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url);
      server_.Clear();
      server_.Handle("/", [](const RecordedRequest&) { return Answer::Text(200, "any"); });
      ASSERT_EQ(SendOne({1, c.url}, callback_), KOR_S_OK);
      const std::vector<RecordedRequest> seen = server_.Requests();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].target, c.target);
      EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + port);
    }
  }
  // User and password in the URL become basic authorization, as with the text.
  server_.Clear();
  ASSERT_EQ(SendOne({1, "http://jdoe:secret@127.0.0.1:" + port + "/auth"}, callback_), KOR_S_OK);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("Authorization"), "Basic amRvZTpzZWNyZXQ=");

  // Texts libcurl refuses: the exchange fails without reaching anyone.
  server_.Clear();
  for (const char* bad : {"http://[::1", "http://127.0.0.1:99999/port", "http://"}) {
    SCOPED_TRACE(bad);
    const KorHRESULT rc = SendOne({1, bad}, callback_);
    EXPECT_LT(rc, 0);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// The proxy variables choose the way as libcurl would read them, and are read with the settings.
TEST_F(HttpTaskTest, ProxyVariablesChooseTheProxyAsLibcurlReadsThem) {
  static const char* const kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  struct Unset {
    ~Unset() {
      for (const char* name : kNames) unsetenv(name);
      KorResetHttpSettings();
    }
  } restore;
  LoopbackServer proxy;  // records what reaches it; a request in absolute form gets its 404
  server_.Script("/direct", {Answer::Text(200, "direct")});
  const std::string elsewhere = "http://kpi.invalid/direct";  // resolves nowhere: only a proxy reaches it

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> variables;
    bool viaProxy;
  } const cases[] = {
      {"http_proxy", {{"http_proxy", proxy.Url()}}, true},
      {"all_proxy when no http_proxy", {{"ALL_PROXY", proxy.Url()}}, true},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", proxy.Url()}}, false},
      {"an empty http_proxy counts as unset", {{"http_proxy", ""}, {"all_proxy", proxy.Url()}}, true},
      {"an empty all_proxy names none", {{"all_proxy", ""}}, false},
      {"https_proxy is not for http", {{"https_proxy", proxy.Url()}}, false},
      {"no_proxy names the host", {{"http_proxy", proxy.Url()}, {"NO_PROXY", "127.0.0.1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : c.variables) setenv(name, value.c_str(), 1);
    KorResetHttpSettings();
    proxy.Clear();
    const std::size_t before = server_.RequestsTo("/direct").size();

    // Direct when no proxy applies; a host only a proxy reaches, when one does.
    const std::string url = c.viaProxy ? elsewhere : server_.Url() + "/direct";
    ASSERT_EQ(SendOne({1, url}, callback_), KOR_S_OK);
    if (c.viaProxy) {
      ASSERT_EQ(proxy.Requests().size(), 1u);
      EXPECT_EQ(proxy.Requests()[0].target, elsewhere);
    } else {
      EXPECT_TRUE(proxy.Requests().empty());
      EXPECT_EQ(server_.RequestsTo("/direct").size(), before + 1);
      EXPECT_EQ(callback_->body, "direct");
    }
  }

  // Read with the settings: a change takes effect with KorResetHttpSettings.
  for (const char* name : kNames) unsetenv(name);
  KorResetHttpSettings();
  setenv("http_proxy", proxy.Url().c_str(), 1);
  proxy.Clear();
  ASSERT_EQ(SendOne({1, server_.Url() + "/direct"}, callback_), KOR_S_OK);
  EXPECT_TRUE(proxy.Requests().empty());
  KorResetHttpSettings();
  ASSERT_EQ(SendOne({1, elsewhere}, callback_), KOR_S_OK);
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(HttpTaskTest, WaitReturnsOnlyAfterTheCompletionHasReturned) {
  server_.Script("/w", {Answer::Text(200, "w")});
  bool finished = false;  // written by the completion, read here with no lock of our own
  callback_->onCompleted = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  };
  ASSERT_EQ(Get("/w"), KOR_S_OK);
  EXPECT_TRUE(finished);
}

TEST_F(HttpTaskTest, ACompletionMayRunAnotherExchange) {
  server_.Script("/outer", {Answer::Text(200, "outer")});
  server_.Script("/inner", {Answer::Text(200, "inner")});
  auto* inner = new RecordingCallback;
  KorHRESULT innerRc = KOR_E_FAIL;
  callback_->onCompleted = [&] { innerRc = SendOne({1, server_.Url() + "/inner"}, inner); };
  ASSERT_EQ(Get("/outer"), KOR_S_OK);
  EXPECT_EQ(innerRc, KOR_S_OK);
  EXPECT_EQ(inner->body, "inner");
  inner->Release();
}

TEST_F(HttpTaskTest, NothingThrownOnTheWayLeavesTheServiceAndEachFailureIsTold) {
  // Whatever throws, the platform on the way or the host's own code, the call returns a code
  // and the thread's report says why; the service goes on working.
  server_.Script("/t", {Answer::Text(200, "t")});
  struct Case {
    const char* name;
    std::function<void()> arrange;  // what throws, set up before the exchange
    KorHRESULT want;
    const char* cause;  // of the thread's report afterwards; null: no failure
  } const cases[] = {
      {"the transport runs out of memory",
       [] { kt::SetScriptedTransport([](const kt::SentRequest&) -> kt::ScriptedAnswer { throw std::bad_alloc(); }); },
       KOR_E_OUTOFMEMORY, "out of memory for the exchange"},
      {"the transport throws something else",
       [] {
         kt::SetScriptedTransport([](const kt::SentRequest&) -> kt::ScriptedAnswer { throw std::runtime_error("x"); });
       },
       KOR_E_FAIL, "the transport failed with an exception"},
      {"the completion runs out of memory", [this] { callback_->onCompleted = [] { throw std::bad_alloc(); }; },
       KOR_E_OUTOFMEMORY, "out of memory in the completion callback"},
      {"the completion throws something else", [this] { callback_->onCompleted = [] { throw 42; }; }, KOR_E_FAIL,
       "the completion callback failed with an exception"},
      {"the host's observer throws at the start",
       [] {
         KorHttpSetExchangeObserver({[](const KorHttpExchangeReport&) { throw std::bad_alloc(); }, nullptr});
       },
       KOR_S_OK, nullptr},
      {"the host's observer throws at the end",
       [] {
         KorHttpSetExchangeObserver({nullptr, [](const KorHttpExchangeReport&) { throw std::bad_alloc(); }});
       },
       KOR_S_OK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    KorHRESULT rc = KOR_S_OK;
    EXPECT_NO_THROW(rc = Get("/t"));
    EXPECT_EQ(rc, c.want);
    const KorHttpExchangeReport report = KorHttpLastExchange();
    EXPECT_EQ(report.code, c.cause ? c.want : KOR_S_OK);
    EXPECT_EQ(report.cause, c.cause ? c.cause : "");

    kt::ClearScriptedTransport();
    callback_->onCompleted = nullptr;
    EXPECT_EQ(KorHttpSetExchangeObserver({}), KOR_S_OK);
    ASSERT_EQ(Get("/t"), KOR_S_OK);
    EXPECT_EQ(callback_->body, "t");
  }
}

TEST_F(HttpTaskTest, AThreadThatCannotMakeItsStateFailsItsExchangeWithoutMemoryAndTheNextOneWorks) {
  server_.Script("/s", {Answer::Text(200, "s")});
  KorHRESULT first = KOR_S_OK, second = KOR_E_FAIL;
  KorHttpExchangeReport lost;
  int completionsAfterFirst = -1;
  kt::FailNextThreadState();
  std::thread fresh([&] {
    first = Get("/s");
    lost = KorHttpLastExchange();
    completionsAfterFirst = callback_->completions;
    second = Get("/s");  // the thread tries again for its state
  });
  fresh.join();
  EXPECT_EQ(first, KOR_E_OUTOFMEMORY);
  EXPECT_EQ(lost.code, KOR_E_OUTOFMEMORY);
  EXPECT_EQ(completionsAfterFirst, 0);
  EXPECT_EQ(second, KOR_S_OK);
  EXPECT_EQ(callback_->body, "s");
  EXPECT_EQ(server_.RequestsTo("/s").size(), 1u);
}

TEST_F(HttpTaskTest, BadArgumentsAndUnknownTasksAreRefused) {
  KorAsyncTasksFactory_NG factory;
  KorAsyncTasksServices_NG service;
  KorUuid id;
  auto* request = new KorAsyncHttpRequest(KorAsyncHttpRequest::Params());
  EXPECT_LT(factory._CreatePhysicalTask(id, nullptr, callback_, KorUuid(nullptr), nullptr), 0);
  EXPECT_LT(factory._CreatePhysicalTask(id, request, nullptr, KorUuid(nullptr), nullptr), 0);
  EXPECT_TRUE(id.IsNull());
  EXPECT_LT(service.StartAsyncTaskAndWait(KorUuid()), 0);
  EXPECT_LT(service.StartAsyncTaskAndWait(KorUuid::Generate()), 0);

  // A task runs once; its identifier is then unknown.
  server_.Script("/once", {Answer::Text(200, "once")});
  KorAsyncHttpRequest::Params params;
  params.Method = 1;
  params.URL = KorSysTSUnicodeString((server_.Url() + "/once").c_str());
  auto* once = new KorAsyncHttpRequest(params);
  ASSERT_EQ(factory._CreatePhysicalTask(id, once, callback_, KorUuid(nullptr), nullptr), KOR_S_OK);
  once->Release();
  EXPECT_FALSE(id.IsNull());
  EXPECT_EQ(service.StartAsyncTaskAndWait(id), KOR_S_OK);
  EXPECT_LT(service.StartAsyncTaskAndWait(id), 0);
  EXPECT_EQ(callback_->completions, 1);
  request->Release();
}

// Identifiers share the process's random part and count up in their last 12 hex digits.
TEST_F(HttpTaskTest, TaskIdentifiersAreWellFormedAndCountUp) {
  server_.Script("/id", {Answer::Text(200, "id")});
  std::set<std::string> seen;
  unsigned long long previous = 0;
  for (int i = 0; i < 40; ++i) {
    KorUuid id;
    ASSERT_EQ(SendOne({1, server_.Url() + "/id"}, callback_, &id), KOR_S_OK);
    const std::string text = id.ToString();
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t j = 0; j < text.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23)
        EXPECT_EQ(text[j], '-');
      else
        EXPECT_NE(std::string("0123456789abcdef").find(text[j]), std::string::npos);
    }
    EXPECT_TRUE(seen.insert(text).second);
    const unsigned long long count = std::stoull(text.substr(24), nullptr, 16);
    if (i > 0) {
      EXPECT_EQ(count, previous + 1);
    }
    previous = count;
  }
}

TEST_F(HttpTaskTest, InjectedFailuresHitOnceAndTakeNoReferences) {
  server_.Script("/i", {Answer::Text(200, "i")});
  const std::uint32_t refsBefore = callback_->RefCount();

  kt::FailNextCreatePhysicalTask(KOR_E_OUTOFMEMORY);
  EXPECT_EQ(Get("/i"), KOR_E_OUTOFMEMORY);
  EXPECT_EQ(callback_->RefCount(), refsBefore);

  kt::FailNextStartAsyncTask(KOR_E_UNEXPECTED);
  EXPECT_EQ(Get("/i"), KOR_E_UNEXPECTED);
  EXPECT_EQ(callback_->RefCount(), refsBefore);  // the dropped task gave its references back
  EXPECT_EQ(callback_->completions, 0);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(kt::SentRequests().empty());

  EXPECT_EQ(Get("/i"), KOR_S_OK);
  EXPECT_EQ(callback_->completions, 1);
  EXPECT_EQ(callback_->RefCount(), refsBefore);
}

TEST_F(HttpTaskTest, ResetDropsTasksThatWereNeverStarted) {
  KorAsyncTasksFactory_NG factory;
  KorUuid id;
  auto* request = new KorAsyncHttpRequest(KorAsyncHttpRequest::Params());
  ASSERT_EQ(factory._CreatePhysicalTask(id, request, callback_, KorUuid(nullptr), nullptr), KOR_S_OK);
  request->Release();
  EXPECT_EQ(kt::LiveSharables(), 1);  // the task's reference
  kt::Reset();
  EXPECT_EQ(kt::LiveSharables(), 0);
  EXPECT_LT(KorAsyncTasksServices_NG().StartAsyncTaskAndWait(id), 0);
}

TEST_F(HttpTaskTest, SentRequestsAreRecordedInOrder) {
  server_.Script("/r", {Answer::Text(200, "r")});
  ASSERT_EQ(SendOne({0, server_.Url() + "/r", {"A:1", "B:2"}, std::string("body one")}, callback_), KOR_S_OK);
  ASSERT_EQ(SendOne({1, server_.Url() + "/r?x=1"}, callback_), KOR_S_OK);
  EXPECT_EQ(SendOne({1, "http://127.0.0.1:" + std::to_string(ClosedPortNumber()) + "/gone"}, callback_),
            KOR_E_TRANSPORT);

  const std::vector<kt::SentRequest> sent = kt::SentRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, 0);
  EXPECT_EQ(sent[0].url, server_.Url() + "/r");
  EXPECT_EQ(sent[0].headerLines, (std::vector<std::string>{"A:1", "B:2"}));
  EXPECT_TRUE(sent[0].hasPostData);
  EXPECT_EQ(sent[0].postData, "body one");
  EXPECT_EQ(sent[1].method, 1);
  EXPECT_EQ(sent[1].url, server_.Url() + "/r?x=1");
  EXPECT_TRUE(sent[1].headerLines.empty());
  EXPECT_FALSE(sent[1].hasPostData);
  EXPECT_EQ(sent[2].url.substr(sent[2].url.size() - 5), "/gone");

  kt::ClearSentRequests();
  EXPECT_TRUE(kt::SentRequests().empty());
}

// --- answers that must not hurt the client, and requests that must not go out -------------------

// A keep-alive peer that answers the `bad`-th request of the whole server with `bad` bytes and
// then ends that connection; every other request gets a good two-byte answer.
class OneBadAnswerServer {
 public:
  OneBadAnswerServer(int badIndex, std::string bad)
      : server_([this, badIndex, bad](RawConnection& c) {
          for (;;) {
            if (c.ReadRequest().empty()) return;
            if (++served_ == badIndex) {
              c.Send(bad);
              return;
            }
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
          }
        }) {}
  std::string Url() const { return server_.Url() + "/x"; }
  int Accepted() const { return server_.Accepted(); }

 private:
  std::atomic<int> served_{0};
  RawSocketServer server_;
};

TEST_F(HttpTaskTest, BrokenAnswerOnAKeptConnectionFailsCleanlyAndConnectionsAreStillReused) {
  // The first answer on a reused transfer handle leaves a pointer to its last header line
  // behind in some libcurl releases; a bad status line with a folded line after it then reads
  // freed memory. Each case follows a good answer on the same connection.
  struct Case {
    const char* name;
    std::string bad;
    bool mayAnswer;  // curl accepts some folded heads as an answer
  } const cases[] = {
      {"bad status line, then a folded line", "HTTP/.\n :\n", false},
      {"bad status line, folded line, CRLF", "HTTP/.\r\n :\r\n\r\n", false},
      {"folded line right after the status line", "HTTP/1.1 200 OK\r\n folded\r\nContent-Length: 2\r\n\r\nok", true},
      {"folded continuation of a header", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  more\r\nContent-Length: 2\r\n\r\nok", true},
      {"nothing but a fold", " :\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneBadAnswerServer server(2, c.bad);
    const int before = callback_->completions;
    ASSERT_EQ(SendOne({1, server.Url()}, callback_), KOR_S_OK);
    EXPECT_EQ(callback_->body, "ok");
    const KorHRESULT rc = SendOne({1, server.Url()}, callback_);
    if (!c.mayAnswer) {
      EXPECT_LT(rc, 0);
      EXPECT_EQ(callback_->completions, before + 1);
    }
    EXPECT_EQ(server.Accepted(), 1);  // the broken answer came on the kept connection

    // The service goes on, and keeps its new connection for the exchange after.
    ASSERT_EQ(SendOne({1, server.Url()}, callback_), KOR_S_OK);
    EXPECT_EQ(callback_->body, "ok");
    ASSERT_EQ(SendOne({1, server.Url()}, callback_), KOR_S_OK);
    EXPECT_EQ(server.Accepted(), 2);
  }
}

TEST_F(HttpTaskTest, AnAnswerCutInsideItsHeaderBlockIsATransportFailure) {
  // libcurl takes a connection that closes before the blank line ending the head as a whole
  // answer with no body; nothing of such an answer may reach the caller as a success.
  struct Case {
    const char* name;
    std::string cut;
    int badIndex;  // 1: on a new connection; 2: after a good answer on the same connection
  } const cases[] = {
      {"inside a header name", "HTTP/1.1 200 OK\r\nContent-Le", 1},
      {"after the status line", "HTTP/1.1 200 OK\r\n", 1},
      {"after a whole header line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", 1},
      {"after a 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le", 1},
      {"on a reused connection", "HTTP/1.1 200 OK\r\nContent-Le", 2},
      {"a 404 cut short", "HTTP/1.1 404 Not Found\r\nX-A: 1\r\n", 1},
  };
  for (const Case& c : cases) {
    for (const int method : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (method == 1 ? ", GET" : ", POST"));
      OneBadAnswerServer server(c.badIndex, c.cut);
      const std::optional<std::string> data = method == 1 ? std::nullopt : std::optional<std::string>("a=1");
      for (int i = 1; i < c.badIndex; ++i) ASSERT_EQ(SendOne({method, server.Url(), {}, data}, callback_), KOR_S_OK);
      const int before = callback_->completions;
      EXPECT_EQ(SendOne({method, server.Url(), {}, data}, callback_), KOR_E_TRANSPORT);
      EXPECT_EQ(callback_->completions, before);
      EXPECT_EQ(KorHttpLastExchange().cause, "answer cut short inside its header block");
      EXPECT_EQ(server.Accepted(), 1);
      // The next exchange gets a connection of its own and its whole answer.
      ASSERT_EQ(SendOne({method, server.Url(), {}, data}, callback_), KOR_S_OK);
      EXPECT_EQ(callback_->body, "ok");
    }
  }
}

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(HttpTaskTest, AHeaderBlockPastLibcurlsLimitIsTooLargeNotOutOfMemory) {
  // libcurl refuses a header line past its own limit (and a head past its total) with its
  // out-of-memory code; the peer's size is the cause, not a local shortage.
  struct Case {
    const char* name;
    std::string rest;  // what follows "HTTP/1.1 200 OK"
  } const cases[] = {
      {"one 8 MiB header line", "\r\nX-Big: " + std::string(std::size_t{8} << 20, 'h') + "\r\n"},
      {"one 200 KiB header line", "\r\nX-Big: " + std::string(std::size_t{200} << 10, 'h') + "\r\n"},
      {"a 200 KiB reason phrase", " " + std::string(std::size_t{200} << 10, 'r') + "\r\n"},
      {"forty 50 KiB header lines",
       "\r\n" + Repeated("X-Many: " + std::string(std::size_t{50} << 10, 'm') + "\r\n", 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneBadAnswerServer server(1, "HTTP/1.1 200 OK" + c.rest + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(SendOne({1, server.Url()}, callback_), KOR_E_ANSWERTOOLARGE);
    EXPECT_EQ(callback_->completions, 0);
    EXPECT_EQ(KorHttpLastExchange().cause.rfind("answer header too large", 0), 0u) << KorHttpLastExchange().cause;
    ASSERT_EQ(SendOne({1, server.Url()}, callback_), KOR_S_OK);
    EXPECT_EQ(callback_->body, "ok");
    callback_->completions = 0;
  }
}

TEST_F(HttpTaskTest, HeaderLinesAndUrlsWithLineBreaksOrControlBytesAreRefusedBeforeSending) {
  server_.Script("/h", {Answer::Text(200, "h")});
  const std::string base = server_.Url() + "/h";
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> lines;
    KorHRESULT want;
  } const cases[] = {
      {"CRLF inside a value", base, {"X-A:1\r\nX-Injected:1"}, KOR_E_INVALIDHEADER},
      {"LF at the end", base, {"X-A:1\n"}, KOR_E_INVALIDHEADER},
      {"CR alone", base, {"X-A:\r1"}, KOR_E_INVALIDHEADER},
      {"a request smuggled after a blank line", base, {"X-A:1\r\n\r\nGET /evil HTTP/1.1"}, KOR_E_INVALIDHEADER},
      {"the second of three lines", base, {"A:1", "SecurityContext: secret\r\n", "C:3"}, KOR_E_INVALIDHEADER},
      {"CR in the name", base, {"X\r-A:1"}, KOR_E_INVALIDHEADER},
      {"a zero byte inside a value", base, {std::string("X-A:1\0X-Injected:1", 18)}, KOR_E_INVALIDHEADER},
      {"a zero byte at the end", base, {"A:1", std::string("X-A:1\0", 6)}, KOR_E_INVALIDHEADER},
      {"no colon", base, {"NoColonHere"}, KOR_E_INVALIDHEADER},
      {"nothing before the colon", base, {":valueonly"}, KOR_E_INVALIDHEADER},
      {"a colon alone", base, {":"}, KOR_E_INVALIDHEADER},
      {"libcurl's own form of an empty header", base, {"Name;"}, KOR_E_INVALIDHEADER},
      {"a line without a colon after good ones", base, {"A:1", "", "NoColonHere"}, KOR_E_INVALIDHEADER},
      {"URL with CRLF", base + "?a=1\r\nX-Injected:1", {}, KOR_E_INVALIDARG},
      {"URL with a blank", base + "?a=1 2", {}, KOR_E_INVALIDARG},
      {"URL with a tab", base + "\t", {}, KOR_E_INVALIDARG},
      {"URL with DEL", base + "\x7f", {}, KOR_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A task's header lines cannot hold a zero byte: such a line goes to the transport alone.
    const bool zeroByte = std::any_of(c.lines.begin(), c.lines.end(),
                                      [](const std::string& l) { return l.find('\0') != std::string::npos; });
    if (!zeroByte) {
      EXPECT_EQ(SendOne({0, c.url, c.lines, std::string("a=1")}, callback_), c.want);
    }
    const kt::TransportResult direct = kt::SendThroughTransport({0, c.url, c.lines, true, "a=1"});
    EXPECT_EQ(direct.code, c.want) << direct.cause;
  }
  EXPECT_EQ(callback_->completions, 0);
  EXPECT_TRUE(server_.Requests().empty());
  ASSERT_EQ(Get("/h"), KOR_S_OK);
  EXPECT_EQ(callback_->body, "h");
}

// A server that answers each path with a fixed byte stream and then closes the connection, or
// keeps sending chunks until the client goes ("/endless").
class BodySizeServer {
 public:
  BodySizeServer()
      : server_([this](RawConnection& c) {
          const std::string request = c.ReadRequest();
          const std::size_t sp = request.find(' ');
          const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
          if (path == "/endless") {
            c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            const std::string chunk = "400\r\n" + std::string(1024, 'e') + "\r\n";
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end && c.Send(chunk)) {
            }
            return;
          }
          const auto it = answers.find(path);
          if (it != answers.end()) c.Send(it->second);
          if (path == "/announced") c.WaitForStop(std::chrono::seconds(10));
        }) {}
  std::string Url(const std::string& path) const { return server_.Url() + path; }
  std::map<std::string, std::string> answers;  // set before the first request

 private:
  RawSocketServer server_;
};

std::string Chunked(std::size_t total, std::size_t piece) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t sent = 0; sent < total; sent += piece) {
    const std::size_t n = std::min(piece, total - sent);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + std::string(n, 'c') + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string Sized(std::size_t n) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 's');
}

TEST_F(HttpTaskTest, AnswersPastTheSizeBoundFailAndAnswersAtItArrive) {
  constexpr std::size_t kBound = 1000;
  BodySizeServer server;
  server.answers = {
      {"/sized-at", Sized(kBound)},
      {"/sized-over", Sized(kBound + 1)},
      {"/chunked-at", Chunked(kBound, 300)},
      {"/chunked-over", Chunked(kBound + 1, 300)},
      {"/close-at", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kBound, 'z')},
      {"/close-over", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kBound + 1, 'z')},
      // Announced far past the bound and never sent: nothing may be reserved for it.
      {"/announced", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nxyz"},
      {"/headers-over", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(kBound, 'h') + "\r\nContent-Length: 0\r\n\r\n"},
  };
  KorHttpSettings settings = KorGetHttpSettings();
  settings.maxBodyBytes = kBound;
  KorSetHttpSettings(settings);
  struct Case {
    const char* path;
    bool arrives;
  } const cases[] = {{"/sized-at", true},      {"/sized-over", false}, {"/chunked-at", true},
                     {"/chunked-over", false}, {"/close-at", true},    {"/close-over", false},
                     {"/announced", false},    {"/endless", false},    {"/headers-over", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int before = callback_->completions;
    const auto start = std::chrono::steady_clock::now();
    const KorHRESULT rc = SendOne({1, server.Url(c.path)}, callback_);
    if (c.arrives) {
      ASSERT_EQ(rc, KOR_S_OK);
      EXPECT_EQ(callback_->body.size(), kBound);
    } else {
      EXPECT_EQ(rc, KOR_E_ANSWERTOOLARGE);
      EXPECT_EQ(callback_->completions, before);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // cut off, not waited out
    }
  }
}

TEST_F(HttpTaskTest, TheSizeBoundComesFromTheSettingsThenTheSession) {
  BodySizeServer server;
  server.answers = {{"/b", Sized(2000)}};
  struct Case {
    const char* name;
    std::uint64_t settingsBound;  // 0: not set
    const char* session;
    bool arrives;
  } const cases[] = {
      {"the default takes it", 0, R"({})", true},
      {"the session's bound", 0, R"({"http":{"maxBodyBytes":1999}})", false},
      {"the session's bound, room to spare", 0, R"({"http":{"maxBodyBytes":2000}})", true},
      {"the settings win over the session", 2000, R"({"http":{"maxBodyBytes":10}})", true},
      {"the settings' bound", 1999, R"({})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kt::SetSession(c.session), KOR_S_OK);
    KorHttpSettings settings = KorGetHttpSettings();
    settings.maxBodyBytes = c.settingsBound;
    KorSetHttpSettings(settings);
    EXPECT_EQ(SendOne({1, server.Url("/b")}, callback_), c.arrives ? KOR_S_OK : KOR_E_ANSWERTOOLARGE);
  }
  EXPECT_LT(kt::SetSession(R"({"http":{"maxBodyBytes":-5}})"), 0);
  EXPECT_LT(kt::SetSession(R"({"http":{"maxBodyBytes":"big"}})"), 0);
}

// Hands the task's result to a function of the test.
class Taker : public KorAsyncTaskCompletionCallBackBase_NG {
 public:
  std::function<void(const KorAsyncHttpRequest::Result&)> onResult;
  void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) override { onResult(*context._CtxExtension); }
  void OnTaskProgressed(const KorAsyncTaskContextBase_NG&, long long, long long) override {}
};

TEST_F(HttpTaskTest, TakingAnAnswersBytesMovesThemOnlyWhenNoOtherReaderIsLeft) {
  const std::string body(100000, 'q');
  server_.Script("/t", {Answer::Text(200, body)});
  struct Case {
    const char* name;
    bool copyAlive;  // a copy of the result is alive when the bytes are taken
    bool keepCopy;   // and outlives the exchange
  } const cases[] = {{"sole reader", false, false}, {"a copy still reads", true, false}, {"a copy kept", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string taken, copyRead, afterTake;
    bool afterTakeHasBody = true;
    std::optional<KorAsyncHttpRequest::Result> kept;
    auto* cb = new Taker;
    cb->onResult = [&](const KorAsyncHttpRequest::Result& result) {
      std::optional<KorAsyncHttpRequest::Result> copy;
      if (c.copyAlive) copy.emplace(result);
      KorSysTSUnicodeString line, headers;
      KorSysMultiBuffer* buffer = nullptr;
      ASSERT_EQ(result.GetHTTPFullAnswer(line, headers, buffer), KOR_S_OK);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(buffer->TakeBytes(taken), KOR_S_OK);
      EXPECT_EQ(buffer->GetTotalSize(), 0u);
      buffer->Release();
      if (copy) {
        KorSysMultiBuffer* again = nullptr;
        ASSERT_EQ(copy->GetHTTPFullAnswer(line, headers, again), KOR_S_OK);
        ASSERT_NE(again, nullptr);
        copyRead.resize(again->GetTotalSize());
        again->Read(0, copyRead.size(), copyRead.data());
        again->Release();
        if (c.keepCopy) kept = std::move(copy);
      } else {
        // Moved out: the task's own result has no body left, its status line stays.
        KorSysMultiBuffer* again = nullptr;
        result.GetHTTPFullAnswer(line, headers, again);
        afterTakeHasBody = again != nullptr;
        if (again) again->Release();
        afterTake = line.Utf8();
      }
    };
    ASSERT_EQ(SendOne({1, server_.Url() + "/t"}, cb), KOR_S_OK);
    EXPECT_TRUE(taken == body);
    if (c.copyAlive) {
      EXPECT_TRUE(copyRead == body);  // copied for the taker, not moved away from the copy
    } else {
      EXPECT_FALSE(afterTakeHasBody);
      EXPECT_EQ(afterTake, "HTTP/1.1 200 OK");
    }
    if (kept) {
      // The service's own result is gone; the kept copy is now the only reader and may take.
      KorSysTSUnicodeString line, headers;
      KorSysMultiBuffer* buffer = nullptr;
      ASSERT_EQ(kept->GetHTTPFullAnswer(line, headers, buffer), KOR_S_OK);
      ASSERT_NE(buffer, nullptr);
      std::string last;
      EXPECT_EQ(buffer->TakeBytes(last), KOR_S_OK);
      buffer->Release();
      EXPECT_TRUE(last == body);
      kept.reset();
    }
    cb->Release();
  }
}

}  // namespace

// A host's gate refuses an exchange before anything is sent: it fails with the gate's words, the
// observer still sees it start and end, and exchanges the gate lets through go on as before.
TEST_F(HttpTaskTest, AnExchangeTheHostsGateRefusesIsNeverSent) {
  server_.Script("/yes", {Answer::Text(200, "yes")});
  server_.Script("/no", {Answer::Text(200, "no")});
  std::vector<std::string> seen;
  ASSERT_EQ(KorHttpSetExchangeObserver({[&seen](const KorHttpExchangeReport& r) { seen.push_back("start " + r.url); },
                                        [&seen](const KorHttpExchangeReport& r) {
                                          seen.push_back("end " + std::to_string(r.code) + " " + r.cause);
                                        }}),
            KOR_S_OK);
  ASSERT_EQ(KorHttpSetExchangeGate([](const KorHttpExchangeReport& r) -> std::string {
              if (r.url.find("/no") != std::string::npos) return "not sent: refused by the host";
              if (r.url.find("/throws") != std::string::npos) throw std::bad_alloc();
              return {};
            }),
            KOR_S_OK);

  EXPECT_LT(Get("/no"), 0);
  EXPECT_EQ(callback_->completions, 0);
  EXPECT_TRUE(server_.RequestsTo("/no").empty());
  const KorHttpExchangeReport refused = KorHttpLastExchange();
  EXPECT_EQ(refused.code, KOR_E_CANCELLED);
  EXPECT_EQ(refused.cause, "not sent: refused by the host");
  EXPECT_EQ(seen, (std::vector<std::string>{"start " + server_.Url() + "/no", "end " + std::to_string(KOR_E_CANCELLED) +
                                                                                  " not sent: refused by the host"}));

  // Let through, or a gate that cannot answer: sent as usual.
  for (const char* path : {"/yes", "/throws"}) {
    SCOPED_TRACE(path);
    if (std::string(path) == "/throws") server_.Script(path, {Answer::Text(200, "yes")});
    EXPECT_EQ(Get(path), KOR_S_OK);
    EXPECT_EQ(callback_->body, "yes");
    EXPECT_EQ(server_.RequestsTo(path).size(), 1u);
  }

  // Without a gate, what it refused goes through.
  ASSERT_EQ(KorHttpSetExchangeGate(nullptr), KOR_S_OK);
  EXPECT_EQ(Get("/no"), KOR_S_OK);
  EXPECT_EQ(server_.RequestsTo("/no").size(), 1u);
}

// The wire facts of an exchange: sizes, times and address always; the transcript of the heads only
// while a host asks for it.
TEST_F(HttpTaskTest, TheReportHoldsTheWireFactsAndTheTranscriptOnlyWhenAsked) {
  Answer answer = Answer::Text(200, "twelve bytes");
  answer.headers = {{"X-Answer", "yes"}};
  server_.Script("/w", {answer, answer});
  std::vector<KorHttpExchangeWire> seen;
  ASSERT_EQ(KorHttpSetExchangeObserver({nullptr, [&seen](const KorHttpExchangeReport& r) { seen.push_back(r.wire); }}),
            KOR_S_OK);
  for (const bool transcript : {true, false}) {
    SCOPED_TRACE(transcript ? "with the transcript" : "without");
    KorHttpSetWireTranscript(transcript);
    seen.clear();
    ASSERT_EQ(Get("/w"), KOR_S_OK);
    KorHttpSetWireTranscript(false);
    ASSERT_EQ(seen.size(), 1u);
    const KorHttpExchangeWire& w = seen[0];
    EXPECT_EQ(w.remote, "127.0.0.1:" + std::to_string(server_.Port()));
    EXPECT_EQ(w.answerBodyBytes, 12u);
    EXPECT_GT(w.answerHeadBytes, std::string("HTTP/1.1 200 OK\r\nX-Answer: yes\r\n\r\n").size() - 1);
    EXPECT_GT(w.requestHeadBytes, std::string("GET /w HTTP/1.1\r\n\r\n").size());
    EXPECT_EQ(w.requestBodyBytes, 0u);
    EXPECT_GT(w.total.count(), 0);
    EXPECT_LE(w.firstByte, w.total);
    EXPECT_LE(w.connect, w.firstByte);
    if (transcript) {
      EXPECT_NE(w.transcript.find("> GET /w HTTP/1.1\n"), std::string::npos) << w.transcript;
      EXPECT_NE(w.transcript.find("< HTTP/1.1 200 OK\n"), std::string::npos) << w.transcript;
      EXPECT_NE(w.transcript.find("< X-Answer: yes\n"), std::string::npos) << w.transcript;
      EXPECT_LT(w.transcript.find("> GET"), w.transcript.find("< HTTP")) << w.transcript;
      EXPECT_EQ(w.transcript.find('\r'), std::string::npos) << "one line each, without CR";
    } else {
      EXPECT_EQ(w.transcript, "");
    }
  }
  EXPECT_EQ(KorHttpLastExchange().wire.answerBodyBytes, 12u);
}
