// KorAsyncTaskContextBase_NG: what a completion callback receives about its finished task.
#ifndef KorAsyncTaskContextBase_NG_h
#define KorAsyncTaskContextBase_NG_h

#include "KorAsyncHttpRequest.h"
#include "KorUuid.h"

struct KorAsyncTaskContextBase_NG {
  KorAsyncRequestType RequestType = KorAsyncRequest_Unknown;
  KorUuid TaskId;
  // For an HTTP task: its result. Null when the task kind has none.
  const KorAsyncHttpRequest::Result* _CtxExtension = nullptr;
};

#endif
