// How the library reports a failed step to the platform's assertion hook.
#ifndef KorDQSustainabilityFailures_h
#define KorDQSustainabilityFailures_h

#include "KorAssert.h"

#define KORDQ_REPORT_FAILURE() __OmyAssertionFailed(__FILE__, __LINE__)

#endif
