// KorAsyncTaskCompletionCallBackBase_NG: the base class of completion callbacks.
#ifndef KorAsyncTaskCompletionCallBackBase_NG_h
#define KorAsyncTaskCompletionCallBackBase_NG_h

#include "KorIAsyncTaskCompletionCallBackBase.h"

// Declares no data and no completion handling of its own on top of the callback interface; a
// derived class brings the handling.
class KOR_PLATFORM_API KorAsyncTaskCompletionCallBackBase_NG : public KorIAsyncTaskCompletionCallBackBase {
 public:
  KorAsyncTaskCompletionCallBackBase_NG() noexcept = default;
  ~KorAsyncTaskCompletionCallBackBase_NG() override;
};

#endif
