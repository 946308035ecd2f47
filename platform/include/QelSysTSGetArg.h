// QelSysTSGetArg: a start-up argument of the client by name.
#ifndef QelSysTSGetArg_h
#define QelSysTSGetArg_h

#include "KorResultCodes.h"
#include "KorSysTSUnicodeString.h"

// `value` receives the argument's value, empty when absent (then the code is KOR_E_FAIL).
// `position`: where the search starts in the host's argument list; 0 searches all of it.
KOR_PLATFORM_API KorHRESULT QelSysTSGetArg(const char* name, int& position, KorSysTSUnicodeString& value);

#endif
