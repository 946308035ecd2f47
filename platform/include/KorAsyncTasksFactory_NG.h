// KorAsyncTasksFactory_NG: registers tasks with the task service.
#ifndef KorAsyncTasksFactory_NG_h
#define KorAsyncTasksFactory_NG_h

#include "KorAsyncRequest.h"
#include "KorIAsyncTaskCompletionCallBackBase.h"
#include "KorResultCodes.h"
#include "KorUnicodeString.h"
#include "KorUuid.h"

class KOR_PLATFORM_API KorAsyncTasksFactory_NG {
 public:
  KorAsyncTasksFactory_NG() = default;
  // Registers a task that runs `request` and reports to `callback`; `taskId` receives its
  // identifier. The task holds its own references on both until it has ended (or is
  // dropped unstarted). Negative code on failure (null request, null callback,
  // KOR_E_OUTOFMEMORY); never throws.
  KorHRESULT _CreatePhysicalTask(KorUuid& taskId, KorAsyncRequest* request,
                                 KorIAsyncTaskCompletionCallBackBase* callback, const KorUuid& parentId,
                                 const KorUnicodeString* name) noexcept;
};

#endif
