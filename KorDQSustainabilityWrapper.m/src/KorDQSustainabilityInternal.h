// Kept for the benchmarks and fuzz targets, which include it for the polling wait
// (SetWaitFunction). The library's internals each have a header of their own: include the
// one you use.
#ifndef KorDQSustainabilityInternal_h
#define KorDQSustainabilityInternal_h

#include "KorDQSustainabilityPolling.h"

#endif
