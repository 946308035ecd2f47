// The library's trace channel and its marker function.
//
// KorDQSustainabilityTrace writes only when the environment variable "KorDQTrace" was set
// when the library was loaded (any value). Debug lines begin with "[D] ", error lines with
// "[E] ". Credentials never appear in it.
//
// Threads: the channel is built when the library is loaded, before any of its operations can
// run, and destroyed when it is unloaded, when no thread may still write to it. In between any
// thread may write to it at any time: a process-wide lock keeps lines whole, and a secret
// registered (KorTraceAddSecret) on any thread is masked in every line begun after the
// registration returned. The mode is an atomic value, so SetMode may be called while others
// write; each line is written or not by the mode it finds when it begins. The marker function
// touches no state.
#ifndef KorDQSustainabilityTrace_h
#define KorDQSustainabilityTrace_h

#include "KorDQSustainabilityExport.h"
#include "KorTrace.h"

extern KORDQ_API KorTrace KorDQSustainabilityTrace;

// Returns 1: lets a host check that it loaded this library.
extern "C" KORDQ_API int KorDQSustainabilityWrapperLoaded(void);

#endif
