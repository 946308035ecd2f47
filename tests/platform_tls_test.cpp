// HTTPS through the real transport, one loopback TLS server per case: which authority is
// trusted (the session's http.caFile, the host's settings, their precedence), every reason a
// certificate or a peer is refused and how the cause names it, TLS sessions resumed on new
// connections, and the rules of plain HTTP (no redirect followed, the answer bound, the stall
// watch, a cut header block) inside a TLS stream.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KorAsyncHttpRequest.h"
#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorDQTestHelpers.h"
#include "KorHttpDiagnostics.h"
#include "KorHttpSettings.h"
#include "KorHttpTlsFacts.h"
#include "KorPlatformTesting.h"
#include "KorSysMultiBuffer.h"
#include "LoopbackServer.h"
#include "RawSocketServer.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Holds what Get reads once the task is over. If OnTaskCompleted never runs, or comes without a
// result, status stays -1 and body stays empty, and the refusal cases check for exactly that -1.
class BodyCallback : public KorAsyncTaskCompletionCallBackBase_NG {
 public:
  void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) override {
    const KorAsyncHttpRequest::Result* result = context._CtxExtension;
    if (!result) return;
    // The status is stored before the answer is fetched, so a result whose body cannot be had
    // still shows its status.
    status = result->GetHTTPStatusCode();
    KorSysTSUnicodeString line, headers;
    KorSysMultiBuffer* buffer = nullptr;
    if (result->GetHTTPFullAnswer(line, headers, buffer) < 0 || !buffer) return;
    // The string is first made as large as the whole buffer so that Read can write straight into
    // it, then cut to the count that Read reports.
    body.resize(buffer->GetTotalSize());
    std::size_t read = 0;
    buffer->Read(0, body.size(), body.data(), &read);
    body.resize(read);
    // The bytes are already copied into body, so the buffer obtained from GetHTTPFullAnswer is
    // given up here.
    buffer->Release();
  }
  void OnTaskProgressed(const KorAsyncTaskContextBase_NG&, long long, long long) override {}

  int status = -1;
  std::string body;
};

struct Sent {
  KorHRESULT code = 0;
  int status = -1;
  std::string body;
  std::string cause;  // the task service's report of the exchange
};

// One GET through the task service, as the library sends it.
Sent Get(const std::string& url, bool keepAlive = true) {
  auto callback = Make<BodyCallback>();
  KorAsyncTasksFactory_NG factory;
  KorAsyncTasksServices_NG service;
  KorUuid taskId;
  KorAsyncHttpRequest::Params params;
  params.Method = 1;
  params.URL = KorSysTSUnicodeString(url.c_str());
  auto* request = new KorAsyncHttpRequest(params);
  // With 0 here each call has to open its own connection, which the resumption test depends on.
  request->_KeepAlive = keepAlive ? 1 : 0;
  Sent sent;
  sent.code = factory._CreatePhysicalTask(taskId, request, callback.get(), KorUuid(nullptr), nullptr);
  // The local reference is dropped whether or not the task was created, so both outcomes leave Get
  // without a claim on the request.
  request->Release();
  // A failed creation skips the start and its code is what the caller sees; otherwise the code is
  // that of the waited task.
  if (sent.code >= 0) sent.code = service.StartAsyncTaskAndWait(taskId);
  sent.status = callback->status;
  sent.body = callback->body;
  // This reads the report of the last exchange, so it must follow the wait directly: another
  // request in between would replace the cause.
  sent.cause = KorHttpLastExchange().cause;
  return sent;
}

// Sets both sources of the authority on each call, so no case inherits one from the case before.
// An empty sessionCa gives a session without an "http" object at all, while an empty settingsCa is
// still assigned and clears an earlier path.
void Trust(const std::string& sessionCa, const std::string& settingsCa) {
  boost::json::object session;
  if (!sessionCa.empty()) session["http"] = boost::json::object{{"caFile", sessionCa}};
  UseSession(session);
  // The current settings are read, changed in one field and written back, so limits set elsewhere
  // in a test survive a call to Trust.
  KorHttpSettings settings = KorGetHttpSettings();
  settings.caFile = settingsCa;
  KorSetHttpSettings(settings);
}

kpisim::CertificateRequest Named(std::vector<std::string> dns, std::vector<std::string> ips) {
  kpisim::CertificateRequest r;
  r.commonName = ips.empty() ? (dns.empty() ? "nobody" : dns.front()) : ips.front();
  r.dnsNames = std::move(dns);
  r.ipAddresses = std::move(ips);
  return r;
}

LoopbackServer::Tls Serving(const ServerFiles& files, int maxVersion = 0, std::string clientCaFile = "") {
  return LoopbackServer::Tls{files.cert, files.key, maxVersion, std::move(clientCaFile)};
}

class TlsTest : public PlatformTest {
 protected:
  // The settings are changed through free functions and would outlast the fixture, so they are
  // reset here; otherwise the 1000-byte bound or a CA file of one test would govern the next.
  void TearDown() override {
    KorResetHttpSettings();
    PlatformTest::TearDown();
  }
  // GoogleTest builds a new fixture for each test, so each test works with its own authorities and
  // issued files.
  TestCertificates certs;
};

TEST_F(TlsTest, TrustedAuthoritiesAndEveryRefusal) {
  kpisim::CertificateRequest expired = Named({"localhost"}, {"127.0.0.1"});
  // The times are offsets from now: this validity began 48 hours ago and ended 24 hours ago. The
  // opposite case below starts in 24 hours and ends in 48.
  expired.notBefore = -hours(48);
  expired.notAfter = -hours(24);
  kpisim::CertificateRequest notYet = Named({"localhost"}, {"127.0.0.1"});
  notYet.notBefore = hours(24);
  notYet.notAfter = hours(48);
  const ServerFiles good = certs.Loopback("good");

  LoopbackServer trusted(Serving(good));
  // The names are the same as in the good certificate and only the signer differs, so a refusal
  // here can come only from the authority.
  const ServerFiles strangerFiles = certs.Issue("stranger", Named({"localhost"}, {"127.0.0.1"}), true);
  LoopbackServer unknown(Serving(strangerFiles));
  // Signed by the authority that the case trusts and valid in time, so only the name is left as a
  // ground for refusal.
  const ServerFiles misnamedFiles = certs.Issue("misnamed", Named({"elsewhere.invalid"}, {}));
  LoopbackServer misnamed(Serving(misnamedFiles));
  const ServerFiles expiredFiles = certs.Issue("expired", expired);
  LoopbackServer lapsed(Serving(expiredFiles));
  const ServerFiles notYetFiles = certs.Issue("not-yet", notYet);
  LoopbackServer early(Serving(notYetFiles));
  LoopbackServer plain;
  // The two versions fail at different moments. In TLS 1.2 the server refuses within the
  // handshake; in TLS 1.3 the client may finish its side first and meets the alert only when it
  // reads. Both must end in the same code and cause.
  LoopbackServer clientCert12(Serving(good, TLS1_2_VERSION, certs.CaFile()));
  LoopbackServer clientCert13(Serving(good, 0, certs.CaFile()));
  for (LoopbackServer* s : {&trusted, &unknown, &misnamed, &lapsed, &early, &plain, &clientCert12, &clientCert13})
    s->Script("/t", {Answer::Text(200, "over tls")});
  // The https scheme is put together by hand because this server speaks no TLS, and the mismatch
  // is the point of the case.
  const std::string plainAsHttps = "https://127.0.0.1:" + std::to_string(plain.Port()) + "/t";

  const std::string ca = certs.CaFile(), other = certs.StrangerCaFile();
  struct Case {
    const char* what;
    LoopbackServer* server;
    std::string url;  // empty: the server's own /t
    std::string sessionCa, settingsCa;
    KorHRESULT code;    // 0: answered 200 "over tls"
    const char* cause;  // a part of the cause of a refusal
  } cases[] = {
      {"the session's http.caFile vouches", &trusted, "", ca, "", 0, ""},
      {"the host's settings vouch", &trusted, "", "", ca, 0, ""},
      {"the settings win over the session (trusted there)", &trusted, "", other, ca, 0, ""},
      {"the settings win over the session (a stranger there)", &trusted, "", ca, other, KOR_E_TLS,
       "unknown certificate authority"},
      {"no authority named: the system's do not know ours", &trusted, "", "", "", KOR_E_TLS,
       "unknown certificate authority"},
      {"an authority nobody trusts", &unknown, "", ca, "", KOR_E_TLS, "unknown certificate authority"},
      {"a certificate for another host", &misnamed, "", ca, "", KOR_E_TLS, "names another host"},
      {"an expired certificate", &lapsed, "", ca, "", KOR_E_TLS, "has expired"},
      {"a certificate not yet valid", &early, "", ca, "", KOR_E_TLS, "not yet valid"},
      {"https to a plain HTTP port", &plain, plainAsHttps, ca, "", KOR_E_TLS, "plain HTTP on that port"},
      {"a client certificate required, TLS 1.2", &clientCert12, "", ca, "", KOR_E_TLS, "certificate required"},
      {"a client certificate required, TLS 1.3 (the alert on the first read)", &clientCert13, "", ca, "", KOR_E_TLS,
       "certificate required"},
      {"trusted again after the refusals", &trusted, "", ca, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trust(c.sessionCa, c.settingsCa);
    // Several cases share the trusted server, so its earlier requests are counted first and each
    // case is judged by the difference.
    const std::size_t before = c.server->RequestsTo("/t").size();
    const Sent sent = Get(c.url.empty() ? c.server->Url() + "/t" : c.url);
    if (c.code == 0) {
      EXPECT_EQ(sent.code, KOR_S_OK) << sent.cause;
      EXPECT_EQ(sent.status, 200);
      EXPECT_EQ(sent.body, "over tls");
      EXPECT_EQ(c.server->RequestsTo("/t").size(), before + 1);
    } else {
      EXPECT_EQ(sent.code, c.code) << sent.cause;
      // Only a part of the cause is compared, so the rest of its wording may change without
      // breaking the case.
      EXPECT_NE(sent.cause.find(c.cause), std::string::npos) << sent.cause;
      EXPECT_EQ(sent.status, -1);                            // no completion
      EXPECT_EQ(c.server->RequestsTo("/t").size(), before);  // nothing reached the service
    }
  }
}

// The peer here is a raw TLS server that ends each connection with its own close_notify: the HTTP
// server library frees a connection the client has closed without one, and OpenSSL then drops
// the TLS 1.2 session from the server's cache, which would hide what the client offers.
TEST_F(TlsTest, SessionsAreResumedOnNewConnections) {
  const ServerFiles good = certs.Loopback("good");
  struct Case {
    const char* what;
    int maxVersion;
  } cases[] = {{"TLS 1.2 (session ids: libcurl asks for no tickets)", TLS1_2_VERSION}, {"TLS 1.3 tickets", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One context serves all four connections of a case and holds the server's session state; a
    // context per connection would leave nothing to resume. It is declared before the server, so
    // it is destroyed after the server whose handler uses it.
    TlsContext context(good, {c.maxVersion, ""});
    RawSocketServer server([&context](RawConnection& raw) {
      TlsConnection tls(raw, context.get());
      if (!tls.Ok()) return;
      tls.ReadRequest();
      tls.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain");
    });
    Trust(certs.CaFile(), "");
    constexpr int kExchanges = 4;
    for (int i = 0; i < kExchanges; ++i) {
      // A kept connection would carry all the requests over one handshake, and resumption would
      // never be tried.
      const Sent sent = Get(HttpsUrl(server.Port()) + "/r", /*keepAlive=*/false);
      ASSERT_EQ(sent.code, KOR_S_OK) << sent.cause;
      ASSERT_EQ(sent.body, "again");
    }
    // Each exchange closed its connection, so each made a new one; only the first was a full handshake.
    EXPECT_EQ(server.Accepted(), kExchanges);
    EXPECT_EQ(TlsContext::Completed(context.get()), kExchanges);
    // Completed handshakes less resumed ones are the full ones: 4 - 3 = 1. A client that never
    // offered its session would give 4 - 0 = 4.
    EXPECT_EQ(TlsContext::Completed(context.get()) - TlsContext::Resumed(context.get()), 1);
  }
}

TEST_F(TlsTest, RedirectIsAnAnswerOverTls) {
  const ServerFiles good = certs.Loopback("good");
  LoopbackServer server(Serving(good));
  Answer moved = Answer::Text(302, "moved");
  // The target is on the same trusted server and has an answer scripted, so if the client followed
  // the redirect it would succeed and show as status 200 and a recorded request.
  moved.headers = {{"Location", server.Url() + "/elsewhere"}};
  server.Script("/from", {moved});
  server.Script("/elsewhere", {Answer::Text(200, "followed")});
  Trust(certs.CaFile(), "");
  const Sent sent = Get(server.Url() + "/from");
  EXPECT_EQ(sent.code, KOR_S_OK) << sent.cause;
  EXPECT_EQ(sent.status, 302);
  EXPECT_EQ(sent.body, "moved");
  EXPECT_TRUE(server.RequestsTo("/elsewhere").empty());
}

// A TLS peer that sends exact bytes: after the handshake, it reads one request and answers with
// `bytes`, then holds the connection until the server stops (stall) or closes it.
class RawTlsPeer {
 public:
  // The bytes are moved into the handler, which thus owns them for as long as the server runs.
  // With hold set, the connection stays open for up to 20 seconds, far beyond the one-second stall
  // time-out of the test, so the client must give up first.
  RawTlsPeer(const ServerFiles& files, std::string bytes, bool hold)
      : context_(files, {}), server_([this, bytes = std::move(bytes), hold](RawConnection& raw) {
          TlsConnection tls(raw, context_.get());
          if (!tls.Ok()) return;
          tls.ReadRequest();
          tls.Send(bytes);
          if (hold) raw.WaitForStop(std::chrono::seconds(20));
        }) {}
  std::string Url() const { return HttpsUrl(server_.Port()) + "/raw"; }

 private:
  // The order of these two members matters: the handler uses context_, so it must be built before
  // server_ and destroyed after it.
  TlsContext context_;
  RawSocketServer server_;
};

TEST_F(TlsTest, AnswerRulesHoldInsideTheTlsStream) {
  const ServerFiles good = certs.Loopback("good");
  // Five times the bound set below. The chunked case writes the same length in hexadecimal: 1388
  // is 4096 + 768 + 128 + 8 = 5000.
  const std::string big(5000, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    bool hold;
    KorHRESULT code;
    const char* cause;
  } cases[] = {
      {"a body past the bound", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + big, false, KOR_E_ANSWERTOOLARGE,
       "size bound of 1000 bytes"},
      {"a chunked body past the bound",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + big + "\r\n0\r\n\r\n", false,
       KOR_E_ANSWERTOOLARGE, "size bound"},
      {"a header block past the bound", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 0\r\n\r\n", false,
       KOR_E_ANSWERTOOLARGE, "size bound"},
      {"a header block cut short", "HTTP/1.1 200 OK\r\nContent-Le", false, KOR_E_TRANSPORT,
       "cut short inside its header block"},
      {"a peer that stalls inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly some", true,
       KOR_E_TIMEOUT, "stall time-out"},
  };
  Trust(certs.CaFile(), "");
  KorHttpSettings settings = KorGetHttpSettings();
  settings.maxBodyBytes = 1000;
  // The stall limit is far below the total one, so the silent peer is caught by the stall watch
  // after about a second and not by the 20-second total.
  settings.stallTimeout = milliseconds(1000);
  settings.totalTimeout = milliseconds(20000);
  KorSetHttpSettings(settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a peer of its own, so no connection or leftover bytes pass from one case to
    // the next.
    RawTlsPeer peer(good, c.bytes, c.hold);
    const Sent sent = Get(peer.Url());
    EXPECT_EQ(sent.code, c.code) << sent.cause;
    EXPECT_NE(sent.cause.find(c.cause), std::string::npos) << sent.cause;
    EXPECT_EQ(sent.status, -1);
  }
  // The same peer with a well-formed answer is taken: the refusals above are the bytes'.
  RawTlsPeer fine(good, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false);
  const Sent sent = Get(fine.Url());
  EXPECT_EQ(sent.code, KOR_S_OK) << sent.cause;
  EXPECT_EQ(sent.body, "ok");
}

TEST_F(TlsTest, PeerFactsOfAVerifiedHostAndTheCauseOfAFailedOne) {
  kpisim::CertificateRequest soon = Named({"localhost"}, {"127.0.0.1"});
  soon.notAfter = hours(24 * 10);
  const ServerFiles soonFiles = certs.Issue("soon", soon);
  // The version is capped so that the protocol name expected below is exact.
  LoopbackServer server(Serving(soonFiles, TLS1_2_VERSION, ""));
  Trust(certs.CaFile(), "");

  const KorHttpTlsFacts facts = KorHttpTlsPeerFacts(server.Url() + "/any");
  ASSERT_EQ(facts.code, 0) << facts.cause;
  EXPECT_EQ(facts.protocol, "TLSv1.2");
  EXPECT_EQ(facts.subject, "CN=127.0.0.1,O=kpi-sim");
  EXPECT_EQ(facts.issuer, "CN=kordq test CA,O=kpi-sim");
  // The certificate was issued for ten days, 864000 seconds, and a little time has passed since.
  // The lower limit of nine days, 777600 seconds, leaves a whole day for a slow run.
  EXPECT_GT(facts.secondsLeft, 9 * 86400);
  EXPECT_LE(facts.secondsLeft, 10 * 86400);
  // The moment depends on when the test runs, so only the length of the text is compared, 23
  // characters.
  EXPECT_EQ(facts.notAfter.size(), std::string("2027-12-25 13:29:41 UTC").size()) << facts.notAfter;
  EXPECT_TRUE(server.Requests().empty());  // a handshake only

  // The server and its certificate stay the same and only the trusted authority changes, so the
  // refusal below is due to trust alone.
  Trust(certs.StrangerCaFile(), "");
  const KorHttpTlsFacts refused = KorHttpTlsPeerFacts(server.Url());
  EXPECT_EQ(refused.code, KOR_E_TLS);
  EXPECT_NE(refused.cause.find("unknown certificate authority"), std::string::npos) << refused.cause;
  EXPECT_TRUE(refused.subject.empty());

  // A plain http address is rejected as a bad argument, not reported as a TLS or transport
  // failure.
  EXPECT_EQ(KorHttpTlsPeerFacts("http://127.0.0.1:1/").code, KOR_E_INVALIDARG);
}

}  // namespace
