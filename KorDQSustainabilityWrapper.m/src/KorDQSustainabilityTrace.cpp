#include "KorDQSustainabilityTrace.h"

#include "KorGetEnv.h"

// Built when the library is loaded, before any of its operations can run; destroyed when it
// is unloaded.
KorTrace KorDQSustainabilityTrace("KorDQSustainabilityTrace", "Traces  for sustainability wrapper",
                                  KorGetEnv("KorDQTrace") ? KorTraMode_On : KorTraMode_Off, "STDERR", 1024);

extern "C" int KorDQSustainabilityWrapperLoaded(void) { return 1; }
