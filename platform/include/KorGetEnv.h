#ifndef KorGetEnv_h
#define KorGetEnv_h
#include "KorPlatformExport.h"
// The value of an environment variable, or null when it is not set.
KOR_PLATFORM_API const char* KorGetEnv(const char* name);
#endif
