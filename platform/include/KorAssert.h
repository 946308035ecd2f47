// Error reports of the platform.
#ifndef KorAssert_h
#define KorAssert_h
#include "KorPlatformExport.h"

// Reports a failed check (source file and line, and the check's text when given) on standard
// error and returns.
KOR_PLATFORM_API void __OmyAssertionFailed(const char* file, int line, const char* check = nullptr);
// Hosts with their own error reporting (a command-line tool) may keep the reports off standard
// error; they are shown by default.
KOR_PLATFORM_API void KorShowAssertionReports(bool shown);
// Reports a broken contract and aborts the process.
[[noreturn]] KOR_PLATFORM_API void KorFatalErrorSimple(const char* text, const char* file = nullptr, int line = 0);

#define KOR_ASSERTION_FAILED() __OmyAssertionFailed(__FILE__, __LINE__)
#define KOR_ASSERTION_FAILED_TEXT(text) __OmyAssertionFailed(__FILE__, __LINE__, text)
#endif
