// One exchange through the platform's HTTP task service, as the library runs it, and a callback
// that keeps what the service reported: shared by the transport suites.
#ifndef KORDQ_TEST_HTTP_TASK_SUPPORT_H
#define KORDQ_TEST_HTTP_TASK_SUPPORT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KorAsyncRequest.h"
#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorResultCodes.h"
#include "KorUuid.h"

// Keeps what the service reported, read back after StartAsyncTaskAndWait has returned.
class RecordingCallback : public KorAsyncTaskCompletionCallBackBase_NG {
 public:
  void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) override;
  void OnTaskProgressed(const KorAsyncTaskContextBase_NG&, long long, long long) override {}

  int completions = 0;
  std::thread::id thread;
  KorAsyncRequestType requestType = KorAsyncRequest_Unknown;
  std::string taskId;
  int status = -1;
  KorHRESULT answerRc = KOR_E_FAIL;
  std::string statusLine, headerBlock, body;
  bool hasBody = false;
  std::function<void()> onCompleted;  // run at the end of each completion
};

struct HttpTaskRequest {
  HttpTaskRequest(int m, std::string u, std::vector<std::string> lines = {},
                  std::optional<std::string> data = std::nullopt, std::uint8_t keep = 1)
      : method(m), url(std::move(u)), headerLines(std::move(lines)), postData(std::move(data)), keepAlive(keep) {}
  int method;  // 1 GET, 0 POST
  std::string url;
  std::vector<std::string> headerLines;
  std::optional<std::string> postData;
  std::uint8_t keepAlive;
};

// One exchange in the order the library runs it: a new factory and service, the request
// released right after the task holds it. `usedId`, when given, receives the task's id.
KorHRESULT SendOne(const HttpTaskRequest& r, KorAsyncTaskCompletionCallBackBase_NG* callback,
                   KorUuid* usedId = nullptr);

#endif
