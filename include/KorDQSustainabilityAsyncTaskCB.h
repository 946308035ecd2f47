// KorDQSustainabilityAsyncTaskCB: the completion callback of one HTTP task. Keeps the answer
// text and the success flag (HTTP status 0 or 200) for the caller, which reads them only
// after the task service's wait has returned (that return orders the writes before the
// reads). One exchange at a time; reusable for exchanges one after the other.
//
// A reference-counted component without a meta-class of its own. Its creator holds one
// reference and gives it up with Release once it has read the outcome:
//
//   KorDQSustainabilityAsyncTaskCB* callback = new KorDQSustainabilityAsyncTaskCB();
//   KorDQSustainabilityRequestHeaders* headers = nullptr;
//   if (callback && KorDQSustainabilityToolbox::SendRequest(url, KorDQSustainabilityToolbox::GET, headers,
//                                                          KorUnicodeString(), callback) >= 0 &&
//       callback->GetStatus())
//     use(callback->GetAnswer());
//   if (callback) callback->Release();
#ifndef KorDQSustainabilityAsyncTaskCB_h
#define KorDQSustainabilityAsyncTaskCB_h

#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorDQSustainabilityExport.h"
#include "KorUnicodeString.h"

// Only what a caller uses is exported: construction, the two readers and the destructor that
// the last Release runs. The task service reaches the completion handlers through the
// object's virtual table.
namespace kdq::internal {
struct CallbackAnswer;
}

class KorDQSustainabilityAsyncTaskCB : public KorAsyncTaskCompletionCallBackBase_NG {
 public:
  KORDQ_API KorDQSustainabilityAsyncTaskCB();
  KORDQ_API ~KorDQSustainabilityAsyncTaskCB() override;

  // A copy of the answer; empty when the copy cannot be made (out of memory).
  KORDQ_API KorUnicodeString GetAnswer();
  KORDQ_API bool GetStatus();

  // An answer that cannot be kept (no memory for its bytes, or GetHTTPFullAnswer failing)
  // leaves the previous answer and clears the success flag, whatever the HTTP status.
  void OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) override;
  void OnTaskProgressed(const KorAsyncTaskContextBase_NG& context, long long done, long long total) override;

 private:
  void Complete(const KorAsyncTaskContextBase_NG& context);
  // The library's own exchanges that drop the callback right after reading it move the
  // answer out instead of copying it (a large answer then exists once).
  friend struct kdq::internal::CallbackAnswer;
  KorUnicodeString answer_;
  bool status_ = false;
  bool outOfMemory_ = false;  // the last completion could not keep its answer for want of memory
};

#endif
