// Error reports of the platform.
#ifndef KorAssert_h
#define KorAssert_h
#include "KorPlatformExport.h"

// Reports a failed check (source file relative to the source tree and line, and the check's
// text when given) and returns. The report goes to standard error only once a host has asked
// for it (KorShowAssertionReports(true)); otherwise it is dropped: a failed call already gives
// its host a code and a cause, and a host's standard error is its own.
KOR_PLATFORM_API void __OmyAssertionFailed(const char* file, int line, const char* check = nullptr) noexcept;
// Turns the reports on standard error on or off; off by default.
KOR_PLATFORM_API void KorShowAssertionReports(bool shown) noexcept;
// Reports a broken contract and aborts the process.
[[noreturn]] KOR_PLATFORM_API void KorFatalErrorSimple(const char* text, const char* file = nullptr,
                                                       int line = 0) noexcept;

#define KOR_ASSERTION_FAILED() __OmyAssertionFailed(__FILE__, __LINE__)
#define KOR_ASSERTION_FAILED_TEXT(text) __OmyAssertionFailed(__FILE__, __LINE__, text)
#endif
