// The library's trace channel and its marker function.
//
// KorDQSustainabilityTrace writes only when the environment variable "KorDQTrace" was set
// when the library was loaded (any value). Debug lines begin with "[D] ", error lines with
// "[E] ". Credentials never appear in it.
#ifndef KorDQSustainabilityTrace_h
#define KorDQSustainabilityTrace_h

#include "KorDQSustainabilityExport.h"
#include "KorTrace.h"

extern KORDQ_API KorTrace KorDQSustainabilityTrace;

// Returns 1: lets a host check that it loaded this library.
extern "C" KORDQ_API int KorDQSustainabilityWrapperLoaded(void);

#endif
