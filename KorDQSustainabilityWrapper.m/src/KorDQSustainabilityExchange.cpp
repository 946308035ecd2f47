#include "KorDQSustainabilityExchange.h"

#include "KorAssert.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityHttpRequest.h"
#include "KorUuid.h"

namespace kordq {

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
