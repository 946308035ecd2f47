// KorIAsyncTaskCompletionCallBackBase: the interface a task reports to.
#ifndef KorIAsyncTaskCompletionCallBackBase_h
#define KorIAsyncTaskCompletionCallBackBase_h

#include "KorAsyncTaskContextBase_NG.h"
#include "KorBaseUnknown.h"

class KOR_PLATFORM_API KorIAsyncTaskCompletionCallBackBase : public KorBaseUnknown {
 public:
  // Defined in the platform, so that the class's type information lives there alone.
  ~KorIAsyncTaskCompletionCallBackBase() override;
  // Called once when the task has ended, before StartAsyncTaskAndWait returns. The service
  // runs it on the thread that called StartAsyncTaskAndWait today, but may hand it to another:
  // an implementation assumes neither (no thread-local state of the caller, no lock the
  // caller holds), and may start another task from it.
  virtual void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) = 0;
  // Progress of a running task: `done` and `total` bytes received (total 0 when unknown).
  // This platform's task service reports no progress and does not call it.
  virtual void OnTaskProgressed(const KorAsyncTaskContextBase_NG& context, long long done, long long total) = 0;
};

#endif
