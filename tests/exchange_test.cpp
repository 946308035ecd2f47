// One synchronous exchange through the platform's task service: the callback, the request
// and KorDQSustainabilityToolbox::SendRequest with a URL, against a loopback server.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQTestHelpers.h"
#include "KorPlatformTesting.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

namespace {

using Toolbox = KorDQSustainabilityToolbox;

// Runs real transfers from SendRequest through the task service to a loopback server and back into
// the callback. SendRequest's return value tells whether the exchange took place, while the
// callback's flag and answer tell how the server replied, so the tests check both. Send reuses the
// fixture's callback, whose answer survives from one request to the next; tests that need a clean
// state make their own. Failures come from the platform's one-shot hooks or from a port where
// nothing listens.
class ExchangeTest : public PlatformTest {
 protected:
  // Sends one request and returns the code; the callback stays for inspection.
  KorHRESULT Send(const std::string& url, int mode, KorDQSustainabilityRequestHeaders* headers,
                  const std::string& data = "") {
    KorDQSustainabilityAsyncTaskCB* cb = callback.get();
    // The mode arrives as an int so that a test can pass one by number, as the mode 2 case below
    // does.
    return Toolbox::SendRequest(KorUnicodeString(url.c_str()), static_cast<Toolbox::RequestMode>(mode), headers,
                                KorUnicodeString(data.c_str()), cb);
  }

  // Fixture members are destroyed only after TearDown returns, so without this reset the callback
  // would still be alive while PlatformTest::TearDown runs.
  void TearDown() override {
    callback.reset();
    PlatformTest::TearDown();
  }

  LoopbackServer server;
  Owned<KorDQSustainabilityAsyncTaskCB> callback = Make<KorDQSustainabilityAsyncTaskCB>();
};

// Of these statuses only 200 sets the flag, yet SendRequest returns 1 for each. A 201 gives return
// value 1, GetStatus() false and the answer "body 201", so a caller that looks at the return value
// alone would take an error page for a good answer.
TEST_F(ExchangeTest, StatusDecidesTheFlagAndTheTaskResultIsOne) {
  struct Case {
    int status;
    bool success;
  } cases[] = {{200, true}, {201, false}, {204, false}, {301, false}, {404, false}, {500, false}, {599, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A 204 has no body by definition (a server that sent one would corrupt the connection).
    server.Script("/s", {Answer::Text(c.status, c.status == 204 ? "" : "body " + std::to_string(c.status))});
    // A new callback for each case: an exchange without a body leaves the old answer in place, so
    // a shared one would still hold "body 201" when the 204 case expects an empty answer.
    auto fresh = Make<KorDQSustainabilityAsyncTaskCB>();
    KorDQSustainabilityAsyncTaskCB* cb = fresh.get();
    KorDQSustainabilityRequestHeaders* none = nullptr;
    EXPECT_EQ(Toolbox::SendRequest(KorUnicodeString((server.Url() + "/s").c_str()), Toolbox::GET, none,
                                   KorUnicodeString(), cb),
              1);
    EXPECT_EQ(cb->GetStatus(), c.success);
    // No body: the answer stays as it was.
    EXPECT_EQ(cb->GetAnswer().Utf8(), c.status == 204 ? "" : "body " + std::to_string(c.status));
  }
  // An HTTP error status is a completed exchange and raises no assertion, unlike the transport and
  // task failures tested further down.
  EXPECT_TRUE(KorPlatformTesting::Assertions().empty());
}

TEST_F(ExchangeTest, FileUrlCompletesWithStatusZero) {
  // The braces around the ofstream below close it, and so flush the text to disk, before the
  // transfer reads the file.
  const std::string path = ::testing::TempDir() + "kordq_exchange_file.txt";
  { std::ofstream(path) << "from a file"; }
  EXPECT_EQ(Send("file://" + path, Toolbox::GET, nullptr), 1);
  // A file transfer has no HTTP status code, so the flag has to accept 0 as well as 200.
  EXPECT_TRUE(callback->GetStatus());
  EXPECT_EQ(callback->GetAnswer().Utf8(), "from a file");
  std::remove(path.c_str());
}

TEST_F(ExchangeTest, MethodHeadersAndBodyAsSent) {
  server.Script("/m", {Answer::Text(200, "ok")});
  auto headers = Make<KorDQSustainabilityRequestHeaders>();
  headers->SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  headers->SetHeader("X-Extra", "v");

  struct Case {
    const char* what;
    int mode;
    std::string data;
    bool withHeaders;
    const char* method;
  } cases[] = {
      {"POST with a body", Toolbox::POST, "a=1&b=2", true, "POST"},
      {"GET with data keeps the data as a body", Toolbox::GET, "q=1", true, "GET"},
      {"GET without data", Toolbox::GET, "", false, "GET"},
      {"mode 2 is sent as POST", 2, "x=y", false, "POST"},
      {"POST with empty data sets no post data", Toolbox::POST, "", false, "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the server and the platform's record of sent requests leaves exactly one entry in
    // each for this case, which the size checks rely on. The answer is scripted again after the
    // clear.
    server.Clear();
    server.Script("/m", {Answer::Text(200, "ok")});
    KorPlatformTesting::ClearSentRequests();
    ASSERT_EQ(Send(server.Url() + "/m", c.mode, c.withHeaders ? headers.get() : nullptr, c.data), 1);
    const auto got = server.RequestsTo("/m");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].body, c.data);
    const auto sent = KorPlatformTesting::SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    // Post data depends on the data and not on the method: GET with "q=1" has it, POST with an
    // empty string does not.
    EXPECT_EQ(sent[0].hasPostData, !c.data.empty());
    // The platform records 1 for GET and 0 for the other modes, so mode 2 is expected as 0, the
    // same as POST.
    EXPECT_EQ(sent[0].method, c.mode == Toolbox::GET ? 1 : 0);
    if (c.withHeaders) {
      EXPECT_EQ(sent[0].headerLines.size(), 2u);
      EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
      EXPECT_EQ(got[0].Header("X-Extra"), "v");
    } else {
      EXPECT_TRUE(sent[0].headerLines.empty());
      EXPECT_FALSE(got[0].HasHeader("X-Extra"));
    }
  }
}

TEST_F(ExchangeTest, AnswerBodiesThatAreNotPlainText) {
  struct Case {
    const char* what;
    std::string body;
    // The explicit length 7 keeps the bytes after the zero in the body; a plain literal would stop
    // at "abc". In the second case each of the two invalid bytes becomes its own three-byte
    // replacement character, so 4 bytes turn into 8. The "b" is a separate literal because a hex
    // escape would otherwise swallow it.
    std::string expected;
  } cases[] = {
      {"a zero byte ends the answer", std::string("abc\0def", 7), "abc"},
      {"invalid UTF-8 is replaced, not passed on",
       "a\xff\xfe"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"UTF-8 kept", "d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Script("/b", {Answer::Text(200, c.body, "application/octet-stream")});
    ASSERT_EQ(Send(server.Url() + "/b", Toolbox::GET, nullptr), 1);
    EXPECT_TRUE(callback->GetStatus());
    EXPECT_EQ(callback->GetAnswer().Utf8(), c.expected);
  }
}

TEST_F(ExchangeTest, FiftyMegabyteBody) {
  // 50u << 20 is 52,428,800 bytes, which still fits the int that GetLengthInByte is compared as.
  const std::string big(50u << 20, 'k');
  server.Script("/big", {Answer::Text(200, big)});
  ASSERT_EQ(Send(server.Url() + "/big", Toolbox::GET, nullptr), 1);
  EXPECT_EQ(callback->GetAnswer().GetLengthInByte(), static_cast<int>(big.size()));
}

TEST_F(ExchangeTest, ReusedCallbackKeepsTheFirstAnswerWhenTheSecondHasNone) {
  // The two answers are served in order, one per request.
  server.Script("/r", {Answer::Text(200, "first"), Answer::Text(404, "")});
  ASSERT_EQ(Send(server.Url() + "/r", Toolbox::GET, nullptr), 1);
  EXPECT_TRUE(callback->GetStatus());
  ASSERT_EQ(Send(server.Url() + "/r", Toolbox::GET, nullptr), 1);
  EXPECT_FALSE(callback->GetStatus());
  // The flag follows the latest exchange but the answer does not, so after the empty 404 the text
  // belongs to the earlier request. GetStatus() has to be checked before the answer is used.
  EXPECT_EQ(callback->GetAnswer().Utf8(), "first");
}

TEST_F(ExchangeTest, TransportAndTaskFailuresLeaveTheCallbackUntouched) {
  server.Script("/f", {Answer::Text(200, "never seen")});
  // Starting a server and stopping it again yields a URL with a port that was just free, so the
  // connection is refused.
  const std::string refusedUrl = [] {
    LoopbackServer gone;
    std::string url = gone.Url() + "/f";
    gone.Stop();
    return url;
  }();
  struct Case {
    const char* what;
    std::function<void()> inject;
    std::string url;
    KorHRESULT expected;  // 0: any negative code
  } cases[] = {
      {"refused connection", [] {}, refusedUrl, 0},
      {"task creation fails", [] { KorPlatformTesting::FailNextCreatePhysicalTask(KOR_E_OUTOFMEMORY); },
       server.Url() + "/f", KOR_E_OUTOFMEMORY},
      {"task start fails", [] { KorPlatformTesting::FailNextStartAsyncTask(KOR_E_UNEXPECTED); }, server.Url() + "/f",
       KOR_E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorPlatformTesting::ClearAssertions();
    auto fresh = Make<KorDQSustainabilityAsyncTaskCB>();
    KorDQSustainabilityAsyncTaskCB* cb = fresh.get();
    KorDQSustainabilityRequestHeaders* none = nullptr;
    // Armed after the callback exists and right before the send, so that the failure hits this
    // request.
    c.inject();
    const KorHRESULT rc =
        Toolbox::SendRequest(KorUnicodeString(c.url.c_str()), Toolbox::GET, none, KorUnicodeString(), cb);
    if (c.expected)
      EXPECT_EQ(rc, c.expected);
    else
      EXPECT_LT(rc, 0);
    EXPECT_FALSE(cb->GetStatus());
    EXPECT_TRUE(cb->GetAnswer().IsEmpty());
    // Each failure is reported once, from a source file of this component and not from the
    // platform.
    ASSERT_EQ(KorPlatformTesting::Assertions().size(), 1u);
    EXPECT_NE(KorPlatformTesting::Assertions()[0].file.find("KorDQSustainability"), std::string::npos);
  }
  // None of the cases got as far as the server, so the scripted answer was not used.
  EXPECT_TRUE(server.RequestsTo("/f").empty());
}

TEST_F(ExchangeTest, TraceLinesOfOneExchange) {
  TraceOn trace;
  server.Script("/t", {Answer::Text(200, "12345")});
  auto cb = Make<KorDQSustainabilityAsyncTaskCB>();
  KorDQSustainabilityAsyncTaskCB* p = cb.get();
  KorDQSustainabilityRequestHeaders* none = nullptr;
  ASSERT_EQ(
      Toolbox::SendRequest(KorUnicodeString((server.Url() + "/t").c_str()), Toolbox::GET, none, KorUnicodeString(), p),
      1);
  // These two calls produce the last two expected trace lines; the getters trace too, so an
  // additional call would break the comparison. The 5 in "bufferSize5" is the length of "12345".
  p->GetStatus();
  p->GetAnswer();
  const std::vector<std::string> expected = {
      "[D] KorDQSustainabilityAsyncTaskCB init ",         "[D] Task completed ",
      "[D] KorDQSustainabilityAsyncTaskCB getResult ",    "[D] KorDQSustainabilityAsyncTaskCB getResult done ",
      "[D] KorDQSustainabilityAsyncTaskCB Build buffer ", "[D] bufferSize5",
      "[D] KorDQSustainabilityAsyncTaskCB  GetStatus 1",  "[D] KorDQSustainabilityAsyncTaskCB  GetAnswer ",
  };
  // The comparison is exact and ordered, so progress lines are dropped first.
  std::vector<std::string> lines;
  for (const std::string& l : KorPlatformTesting::TraceLines())
    if (l.find("OnTaskProgressed") == std::string::npos) lines.push_back(l);
  EXPECT_EQ(lines, expected);
}

TEST(ExchangeDeathTest, ContextOfAnotherKindIsFatal) {
  // The threadsafe style runs the test binary again for the child process instead of only forking,
  // which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        KorDQSustainabilityAsyncTaskCB cb;
        KorAsyncTaskContextBase_NG context;
        context.RequestType = KorAsyncRequest_Unknown;
        cb.OnTaskCompleted(context);
      },
      "iAsyncTaskContext.RequestType == KorAsyncRequest_HTTP");
  // With the right request type the first check passes, and the context then fails on its unset
  // extension.
  EXPECT_DEATH(
      {
        KorDQSustainabilityAsyncTaskCB cb;
        KorAsyncTaskContextBase_NG context;
        context.RequestType = KorAsyncRequest_HTTP;
        cb.OnTaskCompleted(context);
      },
      "iContext._CtxExtension");
}

}  // namespace
