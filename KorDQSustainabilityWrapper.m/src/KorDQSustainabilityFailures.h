// How the library reports a failed step: to the platform's assertion hook, at the position of
// the step.
#ifndef KorDQSustainabilityFailures_h
#define KorDQSustainabilityFailures_h

#include <source_location>

#include "KorAssert.h"
#include "KorResultCodes.h"

namespace kordq {

// Reports a failed step at the caller's source position and gives its code back, for
// `if (rc < 0) return kordq::ReportedFailure(rc);`. (The platform's KOR_ASSERTION_FAILED
// would name this line for every caller.)
inline KorHRESULT ReportedFailure(KorHRESULT rc, std::source_location at = std::source_location::current()) {
  __OmyAssertionFailed(at.file_name(), static_cast<int>(at.line()));
  return rc;
}

}  // namespace kordq

#endif
