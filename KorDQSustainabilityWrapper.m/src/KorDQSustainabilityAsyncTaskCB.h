// KorDQSustainabilityAsyncTaskCB: the completion callback of one HTTP task. Keeps the answer
// text and the success flag (HTTP status 0 or 200) for the caller, which reads them only
// after the task service's wait has returned (that return orders the writes before the
// reads). One exchange at a time; reusable for exchanges one after the other.
#ifndef KorDQSustainabilityAsyncTaskCB_h
#define KorDQSustainabilityAsyncTaskCB_h

#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorUnicodeString.h"

class KorDQSustainabilityAsyncTaskCB : public KorAsyncTaskCompletionCallBackBase_NG {
 public:
  KorDQSustainabilityAsyncTaskCB();
  ~KorDQSustainabilityAsyncTaskCB() override;

  KorUnicodeString GetAnswer();
  bool GetStatus();

  void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) override;
  void OnTaskProgressed(const KorAsyncTaskContextBase_NG& context, long long done, long long total) override;

 private:
  KorUnicodeString answer_;
  bool status_ = false;
};

#endif
