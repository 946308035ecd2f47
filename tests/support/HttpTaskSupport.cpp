/*
 * Runs one HTTP exchange as a platform task and copies the reported outcome into plain fields that
 * tests can read once the task context is gone.
 */
#include "HttpTaskSupport.h"

#include <gtest/gtest.h>

#include "KorAsyncHttpRequest.h"
#include "KorAsyncTaskContextBase_NG.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorSysMultiBuffer.h"
#include "KorSysTSUnicodeString.h"
#include "KorUnicodeString.h"

void RecordingCallback::OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) {
  ++completions;
  thread = std::this_thread::get_id();
  requestType = context.RequestType;
  taskId = context.TaskId.ToString();
  const KorAsyncHttpRequest::Result* result = context._CtxExtension;
  // Without a result, status and the answer fields keep their earlier values (status is -1 before
  // any answer) and onCompleted is skipped.
  if (!result) return;
  status = result->GetHTTPStatusCode();
  KorSysTSUnicodeString line, headers;
  KorSysMultiBuffer* buffer = nullptr;
  answerRc = result->GetHTTPFullAnswer(line, headers, buffer);
  statusLine = line.Utf8();
  headerBlock = headers.Utf8();
  // Tells a missing buffer from an empty one, since body ends up empty in both cases.
  hasBody = buffer != nullptr;
  body.clear();
  if (buffer) {
    body.resize(buffer->GetTotalSize());
    std::size_t read = 0;
    EXPECT_EQ(buffer->Read(0, body.size(), body.data(), &read), KOR_S_OK);
    EXPECT_EQ(read, body.size());
    buffer->Release();
  }
  if (onCompleted) onCompleted();
}

KorHRESULT SendOne(const HttpTaskRequest& r, KorAsyncTaskCompletionCallBackBase_NG* callback, KorUuid* usedId) {
  KorAsyncTasksFactory_NG factory;
  KorAsyncTasksServices_NG service;
  KorUuid taskId;
  KorAsyncHttpRequest::Params params;
  params.Method = r.method;
  params.URL = KorSysTSUnicodeString(r.url.c_str());
  for (const std::string& line : r.headerLines) params.HeaderLines.Append(KorUnicodeString(line.c_str()));
  // An empty string still sets post data; only nullopt skips the call.
  if (r.postData) params.SetPostData(r.postData->c_str());
  auto* request = new KorAsyncHttpRequest(params);
  if (!request) return KOR_E_OUTOFMEMORY;
  request->_KeepAlive = r.keepAlive;
  const KorHRESULT created = factory._CreatePhysicalTask(taskId, request, callback, KorUuid(nullptr), nullptr);
  // Comes before the check so that this function's own reference is dropped on failure too.
  request->Release();
  if (KorFailed(created)) return created;
  // Written before the start, so the id is available during completion and even if the exchange
  // fails.
  if (usedId) *usedId = taskId;
  return service.StartAsyncTaskAndWait(taskId);
}
