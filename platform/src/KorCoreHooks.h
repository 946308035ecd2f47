// Internal hooks of the platform core: what the testing library (platform/testing) uses to
// observe and steer the core, and small helpers shared between the core's sources.
// Not installed; nothing outside KorPlatform and KorPlatformTesting includes this.
#ifndef KorCoreHooks_h
#define KorCoreHooks_h

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "KorMetaClass.h"
#include "KorPlatformExport.h"

// Trace capture: while on, lines of active channels go to the capture buffer.
KOR_PLATFORM_API void KorCoreSetTraceCapture(bool on);
KOR_PLATFORM_API std::vector<std::string> KorCoreTraceLines();
KOR_PLATFORM_API void KorCoreClearTrace();

// Assertion recording: while on, reports are kept instead of printed.
struct KorCoreAssertionRecord {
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

// Clears the core's recorders and pending injections (modes stay as they are).
KOR_PLATFORM_API void KorCoreReset();

// Fills `n` bytes from the operating system's random source; false when it cannot.
KOR_PLATFORM_API bool KorCoreRandomBytes(void* out, std::size_t n) noexcept;
// A random version-4 identifier: 8-4-4-4-12 lower-case hexadecimal, or without the dashes.
// Empty when the random source fails.
KOR_PLATFORM_API std::string KorCoreRandomUuid(bool dashes);

// The meta-class retrieval that every registered class shares: double-checked under
// qel::internal::om_guard, the base's meta-class taken while holding it.
KOR_PLATFORM_API KorMetaClass* KorCoreRetrieveMetaOnce(std::atomic<KorMetaClass*>& slot, const char* name,
                                                       KorMetaClass* (*baseMetaObject)(),
                                                       std::size_t instanceSize);

#endif
