// How the library reports a failed step: to the platform's assertion hook, at the position of
// the step.
#ifndef KorDQSustainabilityFailures_h
#define KorDQSustainabilityFailures_h

#include "KorAssert.h"
#include "KorResultCodes.h"

namespace kdq::internal {

// Reports a failed step at the caller's source position and gives its code back, for
// `if (rc < 0) return kdq::internal::ReportedFailure(rc);`. The position comes from default
// arguments, which are taken where the call is written (the platform's KOR_ASSERTION_FAILED
// would name this line for every caller); the builtins stand in for std::source_location,
// which the fuzzing compiler's library does not offer.
inline KorHRESULT ReportedFailure(KorHRESULT rc, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  __OmyAssertionFailed(file, line);
  return rc;
}

}  // namespace kdq::internal

#endif
