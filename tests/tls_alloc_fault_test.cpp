// Every allocation the TLS library makes for a client exchange, failed in turn, as libcurl's
// torture tests fail each of its own: on a new connection (the handshake, the request, the
// answer) and on a kept one. A failure must be told at once, never waited out until the
// time-out (libcurl takes some of OpenSSL's failures for "no data yet"), and the thread's next
// exchange must work. Only the TLS library's own
// allocations on the exchanging thread fail: the peer in this process allocates freely.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>

#include "HttpTaskSupport.h"
#include "KorDQTestHelpers.h"
#include "KorHttpDiagnostics.h"
#include "KorHttpSettings.h"
#include "RawSocketServer.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"

namespace {

// The fault: armed on one thread, it counts that thread's TLS allocations and fails the
// `failAt`-th (0: none fails, the count alone).
thread_local bool armed = false;
thread_local long made = 0;
thread_local long failAt = 0;

bool Fails() {
  if (!armed) return false;
  return ++made == failAt;
}

void* Allocate(std::size_t size, const char*, int) { return Fails() ? nullptr : std::malloc(size); }
void* Reallocate(void* block, std::size_t size, const char*, int) {
  return Fails() ? nullptr : std::realloc(block, size);
}
void Free(void* block, const char*, int) { std::free(block); }

// Before the TLS library's first allocation, or it keeps its own functions.
const bool hooked = CRYPTO_set_mem_functions(&Allocate, &Reallocate, &Free) == 1;

struct Armed {
  explicit Armed(long at) {
    made = 0;
    failAt = at;
    armed = true;
  }
  ~Armed() { armed = false; }
};

struct Result {
  KorHRESULT code = KOR_E_FAIL;
  int completions = 0;
  std::string body;
  std::string cause;
};

Result Get(const std::string& url) {
  auto* callback = new RecordingCallback;
  Result r;
  r.code = SendOne(HttpTaskRequest(1, url), callback);
  r.completions = callback->completions;
  r.body = callback->body;
  r.cause = KorHttpLastExchange().cause;
  callback->Release();
  return r;
}

class TlsAllocFaultTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(hooked) << "the TLS library allocated before the test could hook its allocator";
    boost::json::object session;
    session["http"] = boost::json::object{{"caFile", certs.CaFile()}};
    UseSession(session);
    // A failure waited out ends here, and shows as a time-out.
    KorHttpSettings settings = KorGetHttpSettings();
    settings.connectTimeout = std::chrono::seconds(2);
    settings.totalTimeout = std::chrono::seconds(2);
    KorSetHttpSettings(settings);
  }
  void TearDown() override {
    KorResetHttpSettings();
    PlatformTest::TearDown();
  }

  TestCertificates certs;
};

// The thread's exchanges, the `fault`-th TLS allocation of exchange `faulted` failing (each
// thread has connections of its own, so a new thread starts with none). Gives the number of
// TLS allocations that exchange made.
long Exchanges(const std::string& url, int faulted, long fault) {
  long count = 0;
  std::thread([&] {
    SCOPED_TRACE((faulted == 0 ? "a new connection" : "a kept connection") +
                 (fault ? ", TLS allocation " + std::to_string(fault) + " failing" : std::string()));
    for (int i = 0; i < 3; ++i) {
      Result r;
      if (i == faulted) {
        const Armed arm(fault);
        r = Get(url);
        count = made;
      } else {
        r = Get(url);
      }
      SCOPED_TRACE("exchange " + std::to_string(i) + (i == faulted ? " (faulted)" : ""));
      if (r.code == KOR_S_OK) {
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(r.body, "ok");
        continue;
      }
      if (i != faulted) ADD_FAILURE() << "an exchange without a fault failed: " << r.cause;
      EXPECT_NE(r.code, KOR_E_TIMEOUT) << "the failed allocation was waited out: " << r.cause;
      EXPECT_EQ(r.completions, 0);
    }
  }).join();
  return count;
}

TEST_F(TlsAllocFaultTest, EachFailedAllocationIsToldAtOnceAndTheNextExchangeWorks) {
  const ServerFiles files = certs.Loopback("server");
  TlsContext context(files, {});
  // Answers every request of a kept connection until the client closes it.
  RawSocketServer server([&context](RawConnection& raw) {
    TlsConnection tls(raw, context.get());
    while (tls.Ok() && !tls.ReadRequest().empty()) {
      if (!tls.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
    }
  });
  const std::string url = HttpsUrl(server.Port()) + "/r";
  // Exchange 0 opens the thread's connection (a full handshake, or a resumed session once
  // a first one is kept); exchange 1 goes over it.
  for (const int faulted : {0, 1}) {
    if (HasFailure()) return;  // the first failure is the one to read
    const long total = Exchanges(url, faulted, 0);
    if (faulted == 0) {
      ASSERT_GT(total, 0) << "a handshake with no allocation of the TLS library";
    }
    for (long n = 1; n <= total && !HasFailure(); ++n) Exchanges(url, faulted, n);
  }
}

}  // namespace
