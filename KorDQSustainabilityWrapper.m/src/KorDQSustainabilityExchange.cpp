/*
 * Builds the parameters of an HTTP request and runs them as one task on the platform's task
 * service, blocking until the task has ended. Both RunExchange forms hand RunRequest a small
 * maker, so the request object is made, and the parameters copied or moved, only at its place in
 * the sequence. The returned code tells whether the task ran; the HTTP status and the answer text
 * reach the callback instead.
 */
#include "internal/KorDQSustainabilityExchange.h"

#include <utility>

#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorQuilxToolsServices.h"
#include "KorUuid.h"
#include "internal/KorDQSustainabilityFailures.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityHttpRequest.h"

namespace kdq::internal {

KorAsyncHttpRequest::Params RequestParams(KorDQSustainabilityToolbox::RequestMode mode, const KorUnicodeString& url,
                                          KorOmxArray<KorUnicodeString> headerLines, const KorUnicodeString& data) {
  KorAsyncHttpRequest::Params params;
  // The task service reads the toolbox's GET value as GET and any other as POST.
  params.Method =
      mode == KorDQSustainabilityToolbox::GET ? KorDQSustainabilityToolbox::GET : KorDQSustainabilityToolbox::POST;
  params.URL = KorSysTSUnicodeString(url.ConvertToChar());
  params.HeaderLines = std::move(headerLines);
  // An empty text sets no post data, even when the method is POST.
  if (!data.IsEmpty()) params.SetPostData(data.ConvertToChar());
  return params;
}

KorUnicodeString NewRequestId() {
  KorUnicodeString id;
  ThrowIfOutOfMemory(KorQuilxToolsServices::GUIDGenerator(id, 1));
  return id;
}

namespace {

// The sequence itself; `make` makes the request at its place in it (null when memory ran out).
template <class Make>
KorHRESULT RunRequest(Make&& make, KorDQSustainabilityAsyncTaskCB* callback, bool reportFailures, const char* file,
                      int line) {
  // The position is the one passed in by the caller, so a report names the operation that wanted
  // the exchange and not this shared sequence.
  const auto failed = [&](KorHRESULT rc) { return reportFailures ? ReportedFailure(rc, file, line) : rc; };
  KorAsyncTasksFactory_NG factory;
  KorAsyncTasksServices_NG service;
  KorUuid taskId;
  const KorUuid parentId(nullptr);

  KorOwned<KorDQSustainabilityHttpRequest> request(make());
  if (!request) return failed(KOR_E_OUTOFMEMORY);
  request->_KeepAlive = 1;
  KorHRESULT rc = factory._CreatePhysicalTask(taskId, request.get(), callback, parentId, nullptr);
  // The task holds its own reference from here on: the request goes with the task.
  request.reset();
  // Tested only after our reference is gone, so a failed creation and a successful one give it up
  // at the same point.
  if (rc < 0) return failed(rc);
  rc = service.StartAsyncTaskAndWait(taskId);
  if (rc < 0) return failed(rc);
  return 1;
}

}  // namespace

KorHRESULT RunExchange(const KorAsyncHttpRequest::Params& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file, int line) {
  return RunRequest([&] { return new KorDQSustainabilityHttpRequest(params); }, callback, reportFailures, file, line);
}

// The parameters are spent by this call, even when a later step fails; a caller that repeats an
// exchange uses the const form.
KorHRESULT RunExchange(KorAsyncHttpRequest::Params&& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file, int line) {
  return RunRequest([&] { return new KorDQSustainabilityHttpRequest(std::move(params)); }, callback, reportFailures,
                    file, line);
}

}  // namespace kdq::internal
