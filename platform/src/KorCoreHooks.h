// Seams of the platform core: what the testing library (platform/testing) uses to observe and
// steer the core. Defined in platform/seams/ and exported by the testing build of the platform
// (KorPlatformForTests) only: the shipped KorPlatform has none of them.
// Not installed; nothing outside the platform and its testing library includes this.
#ifndef KorCoreHooks_h
#define KorCoreHooks_h

#include <string>
#include <vector>

#include "KorPlatformExport.h"

// Trace capture: while on, lines of active channels go to the capture buffer.
KOR_PLATFORM_API void KorCoreSetTraceCapture(bool on);
KOR_PLATFORM_API std::vector<std::string> KorCoreTraceLines();
KOR_PLATFORM_API void KorCoreClearTrace();

// Assertion recording: while on, reports are kept instead of printed.
struct KOR_PLATFORM_INTERNAL KorCoreAssertionRecord {
  std::string file;
  int line = 0;
  std::string check;
};
KOR_PLATFORM_API void KorCoreSetAssertionRecording(bool on);
KOR_PLATFORM_API std::vector<KorCoreAssertionRecord> KorCoreAssertions();
KOR_PLATFORM_API void KorCoreClearAssertions();

// The next `count` component allocations fail (0 cancels).
KOR_PLATFORM_API void KorCoreFailNextComponentAllocations(int count);

// How many times fct_RetrieveMetaObject was called with this class name.
KOR_PLATFORM_API int KorCoreRetrieveMetaObjectCalls(const char* className);

// The secret registry forgets every secret it was given.
KOR_PLATFORM_API void KorCoreForgetAllSecrets();

// Clears the core's recorders and pending injections (modes stay as they are).
KOR_PLATFORM_API void KorCoreReset();

#endif
