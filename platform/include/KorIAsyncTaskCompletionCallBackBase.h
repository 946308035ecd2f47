// KorIAsyncTaskCompletionCallBackBase: the interface a task reports to.
#ifndef KorIAsyncTaskCompletionCallBackBase_h
#define KorIAsyncTaskCompletionCallBackBase_h

#include "KorAsyncTaskContextBase_NG.h"
#include "KorBaseUnknown.h"

class KOR_PLATFORM_API KorIAsyncTaskCompletionCallBackBase : public KorBaseUnknown {
 public:
  // Defined in the platform, so that the class's type information lives there alone.
  ~KorIAsyncTaskCompletionCallBackBase() override;
  // Called once, on a worker thread of the task service, when the task has ended.
  virtual void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) = 0;
  // Called while the task runs: `done` and `total` bytes received (total 0 when unknown).
  virtual void OnTaskProgressed(const KorAsyncTaskContextBase_NG& context, long long done, long long total) = 0;
};

#endif
