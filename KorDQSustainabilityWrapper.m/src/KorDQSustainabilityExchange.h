// The one HTTP exchange sequence of the library over the platform's task service.
#ifndef KorDQSustainabilityExchange_h
#define KorDQSustainabilityExchange_h

#include "KorAsyncHttpRequest.h"
#include "KorResultCodes.h"

class KorDQSustainabilityAsyncTaskCB;

namespace kordq {

// The exchange sequence of the platform's task service: make a request from `params`, create
// the task with `callback`, release the library's reference on the request, start the task
// and wait. Returns 1 when the task ran, else the platform's negative code. With
// `reportFailures`, a failed platform call is reported to the assertion hook with the given
// source position.
KorHRESULT RunExchange(const KorAsyncHttpRequest::Params& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file, int line);

}  // namespace kordq

#endif
