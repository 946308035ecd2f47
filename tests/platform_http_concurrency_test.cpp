// The HTTP task service used from several threads at once: each caller gets its own answer,
// sends its own header lines and reads its own report of the exchange.
// Runs under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KorAsyncHttpRequest.h"
#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorHttpDiagnostics.h"
#include "KorSysMultiBuffer.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

namespace {

class BodyCallback : public KorAsyncTaskCompletionCallBackBase_NG {
 public:
  void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) override {
    ++completions;
    body.clear();
    KorSysTSUnicodeString line, headers;
    KorSysMultiBuffer* buffer = nullptr;
    if (!context._CtxExtension || KorFailed(context._CtxExtension->GetHTTPFullAnswer(line, headers, buffer)) || !buffer)
      return;
    body.resize(buffer->GetTotalSize());
    buffer->Read(0, body.size(), body.data());
    buffer->Release();
  }
  void OnTaskProgressed(const KorAsyncTaskContextBase_NG&, long long, long long) override {}

  int completions = 0;
  std::string body;
};

class HttpConcurrencyTest : public PlatformTest {
 protected:
  LoopbackServer server_;
};

TEST_F(HttpConcurrencyTest, ParallelCallersEachGetTheirOwnAnswer) {
  // The answer echoes the body, so an answer delivered to the wrong caller shows.
  server_.Handle("/echo", [](const RecordedRequest& r) {
    return Answer::Text(200, "echo:" + r.body + "|" + r.Header("X-Caller"));
  });
  constexpr int kThreads = 8;
  constexpr int kExchanges = 25;
  std::atomic<int> mismatches{0}, failures{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto* callback = new BodyCallback;
      for (int i = 0; i < kExchanges; ++i) {
        const std::string data = "thread=" + std::to_string(t) + "&i=" + std::to_string(i);
        KorAsyncTasksFactory_NG factory;
        KorAsyncTasksServices_NG service;
        KorUuid id;
        KorAsyncHttpRequest::Params params;
        params.Method = 0;
        params.URL = KorSysTSUnicodeString((server_.Url() + "/echo").c_str());
        params.SetPostData(data.c_str());
        // Each thread's own line, changed every few exchanges: a header list kept from another
        // thread's or an earlier exchange would show in the echo.
        const std::string caller = std::to_string(t) + "." + std::to_string(i / 3);
        params.HeaderLines.Append(KorUnicodeString(("X-Caller:" + caller).c_str()));
        auto* request = new KorAsyncHttpRequest(params);
        request->_KeepAlive = 1;
        const KorHRESULT created = factory._CreatePhysicalTask(id, request, callback, KorUuid(nullptr), nullptr);
        request->Release();
        if (KorFailed(created) || KorFailed(service.StartAsyncTaskAndWait(id))) {
          ++failures;
          continue;
        }
        if (callback->body != "echo:" + data + "|" + caller) ++mismatches;
        // The report is the calling thread's own.
        const KorHttpExchangeReport report = KorHttpLastExchange();
        if (report.headerLines != std::vector<std::string>{"X-Caller:" + caller} || report.status != 200) ++mismatches;
      }
      if (callback->completions != kExchanges) ++failures;
      callback->Release();
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(server_.RequestsTo("/echo").size(), static_cast<std::size_t>(kThreads * kExchanges));
}

}  // namespace
