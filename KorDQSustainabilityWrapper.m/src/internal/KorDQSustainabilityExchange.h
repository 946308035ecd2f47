// The one HTTP exchange sequence of the library over the platform's task service.
#ifndef KorDQSustainabilityExchange_h
#define KorDQSustainabilityExchange_h

#include "KorAsyncHttpRequest.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorOmxArray.h"
#include "KorResultCodes.h"
#include "KorUnicodeString.h"

class KorDQSustainabilityAsyncTaskCB;

namespace kdq::internal {

// The request of one exchange: `mode` GET or POST, whole header lines sent as they are, and
// `data` as the body whenever it is not empty (a GET with data carries it too). The URL and
// the body end at a zero byte.
KorAsyncHttpRequest::Params RequestParams(KorDQSustainabilityToolbox::RequestMode mode, const KorUnicodeString& url,
                                          KorOmxArray<KorUnicodeString> headerLines, const KorUnicodeString& data);

// A fresh identifier for a request's "requestID" or "RequestID" field.
KorUnicodeString NewRequestId();

// The exchange sequence of the platform's task service: make a request from `params`, create
// the task with `callback`, release the library's reference on the request, start the task
// and wait. Returns 1 when the task ran, else the platform's negative code. With
// `reportFailures`, a failed platform call is reported to the assertion hook at the caller's
// source position.
KorHRESULT RunExchange(const KorAsyncHttpRequest::Params& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file = __builtin_FILE(), int line = __builtin_LINE());
// The same, the request taking `params` over instead of copying them.
KorHRESULT RunExchange(KorAsyncHttpRequest::Params&& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// What GetAnswer gives, moved out of a callback that is not read again: the same trace line,
// no copy of the text.
struct CallbackAnswer {
  static KorUnicodeString Take(KorDQSustainabilityAsyncTaskCB& callback);
  // Whether the last completion lost its answer for want of memory.
  static bool OutOfMemory(const KorDQSustainabilityAsyncTaskCB& callback) noexcept;
};

}  // namespace kdq::internal

#endif
