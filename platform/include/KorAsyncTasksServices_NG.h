// KorAsyncTasksServices_NG: runs registered tasks.
//
// StartAsyncTaskAndWait runs the task, and then the callback's OnTaskCompleted, on the calling
// thread, and returns once OnTaskCompleted has returned (a callback must not rely on either
// thread). A transport failure (refused, reset, time-out, TLS) gives a negative code and the
// callback is not called. An HTTP status of any value is a completed task; a file:// URL
// completes with status 0. Nothing thrown goes past the call: no memory anywhere on the way
// gives KOR_E_OUTOFMEMORY, and an OnTaskCompleted that throws gives KOR_E_OUTOFMEMORY for
// std::bad_alloc and KOR_E_FAIL for anything else, with the cause in the thread's exchange
// report (KorHttpLastExchange).
#ifndef KorAsyncTasksServices_NG_h
#define KorAsyncTasksServices_NG_h

#include "KorResultCodes.h"
#include "KorUuid.h"

class KOR_PLATFORM_API KorAsyncTasksServices_NG {
 public:
  KorAsyncTasksServices_NG() = default;
  KorHRESULT StartAsyncTaskAndWait(const KorUuid& taskId) noexcept;
};

#endif
