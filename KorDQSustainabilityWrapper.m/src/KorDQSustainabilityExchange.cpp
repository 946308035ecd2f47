#include "KorDQSustainabilityExchange.h"

#include <utility>

#include "KorAssert.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityHttpRequest.h"
#include "KorUuid.h"

namespace kordq {

KorAsyncHttpRequest::Params RequestParams(KorDQSustainabilityToolbox::RequestMode mode, const KorUnicodeString& url,
                                          KorOmxArray<KorUnicodeString> headerLines, const KorUnicodeString& data) {
  KorAsyncHttpRequest::Params params;
  // The task service reads the toolbox's GET value as GET and any other as POST.
  params.Method = mode == KorDQSustainabilityToolbox::GET ? KorDQSustainabilityToolbox::GET
                                                          : KorDQSustainabilityToolbox::POST;
  params.URL = KorSysTSUnicodeString(url.ConvertToChar());
  params.HeaderLines = std::move(headerLines);
  if (!data.IsEmpty()) params.SetPostData(data.ConvertToChar());
  return params;
}

KorHRESULT RunExchange(const KorAsyncHttpRequest::Params& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file, int line) {
  KorAsyncTasksFactory_NG factory;
  KorAsyncTasksServices_NG service;
  KorUuid taskId;
  const KorUuid parentId(nullptr);

  KorDQSustainabilityHttpRequest* request = new KorDQSustainabilityHttpRequest(params);
  if (!request) {
    if (reportFailures) __OmyAssertionFailed(file, line);
    return KOR_E_OUTOFMEMORY;
  }
  request->_KeepAlive = 1;
  KorHRESULT rc = factory._CreatePhysicalTask(taskId, request, callback, parentId, nullptr);
  // The task holds its own reference from here on.
  request->Release();
  if (rc < 0) {
    if (reportFailures) __OmyAssertionFailed(file, line);
    return rc;
  }
  rc = service.StartAsyncTaskAndWait(taskId);
  if (rc < 0) {
    if (reportFailures) __OmyAssertionFailed(file, line);
    return rc;
  }
  return 1;
}

}  // namespace kordq
