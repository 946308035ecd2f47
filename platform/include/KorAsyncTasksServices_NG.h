// KorAsyncTasksServices_NG: runs registered tasks.
//
// StartAsyncTaskAndWait runs the task on a worker thread and returns once it has ended and
// the callback's OnTaskCompleted has returned. A transport failure (refused, reset,
// time-out, TLS) gives a negative code and the callback is not called. An HTTP status of
// any value is a completed task; a file:// URL completes with status 0.
#ifndef KorAsyncTasksServices_NG_h
#define KorAsyncTasksServices_NG_h

#include "KorResultCodes.h"
#include "KorUuid.h"

class KOR_PLATFORM_API KorAsyncTasksServices_NG {
 public:
  KorAsyncTasksServices_NG() = default;
  KorHRESULT StartAsyncTaskAndWait(const KorUuid& taskId);
};

#endif
