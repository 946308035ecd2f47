// What the sources of the platform core share with each other, and the state that the seams
// of the testing build (platform/seams/) reach. Hidden in every build; not installed.
#ifndef KorCoreInternal_h
#define KorCoreInternal_h

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KorCoreHooks.h"
#include "KorMetaClass.h"
#include "KorPlatformExport.h"

// Fills `n` bytes from the operating system's random source; false when it cannot.
KOR_PLATFORM_INTERNAL bool KorCoreRandomBytes(void* out, std::size_t n) noexcept;
// A random version-4 identifier: 8-4-4-4-12 lower-case hexadecimal, or without the dashes.
// Empty when the random source fails.
KOR_PLATFORM_INTERNAL std::string KorCoreRandomUuid(bool dashes);

// The secret registry forgets every secret (KorSecretMask.cpp); for the testing seam only.
KOR_PLATFORM_INTERNAL void KorCoreForgetSecrets() noexcept;

// The meta-class retrieval that every registered class shares: double-checked under
// qel::internal::om_guard, the base's meta-class taken while holding it.
KOR_PLATFORM_INTERNAL KorMetaClass* KorCoreRetrieveMetaOnce(std::atomic<KorMetaClass*>& slot, const char* name,
                                                            KorMetaClass* (*baseMetaObject)(),
                                                            std::size_t instanceSize);

// The allocators of components and sharables: malloc (never null for a size of 0) with a count
// of the live blocks.
KOR_PLATFORM_INTERNAL void* KorCoreCountedAllocate(std::atomic<long>& live, std::size_t size) noexcept;
KOR_PLATFORM_INTERNAL void KorCoreCountedFree(std::atomic<long>& live, void* p) noexcept;

// Where trace lines go. The mutex also keeps lines whole when several threads write at once;
// while `capturing`, lines are kept in `captured` instead of being written.
struct KOR_PLATFORM_INTERNAL KorCoreTraceSink {
  std::mutex mutex;
  std::atomic<bool> capturing{false};
  std::vector<std::string> captured;
};
KOR_PLATFORM_INTERNAL KorCoreTraceSink& KorCoreTraceSinkState();

// Where assertion reports go: `records` while recording, else standard error once a host has
// asked for them, else nowhere.
struct KOR_PLATFORM_INTERNAL KorCoreAssertionSink {
  std::mutex mutex;
  bool recording = false;
  bool shown = false;
  std::vector<KorCoreAssertionRecord> records;
};
KOR_PLATFORM_INTERNAL KorCoreAssertionSink& KorCoreAssertionSinkState() noexcept;

// How many of the next component allocations are to fail.
KOR_PLATFORM_INTERNAL std::atomic<int>& KorCoreComponentAllocationFailures();

// The meta-classes, one per class name, and how many times each name was asked for.
struct KOR_PLATFORM_INTERNAL KorCoreMetaRegistry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<KorMetaClass>, std::less<>> classes;
  std::map<std::string, int, std::less<>> calls;
};
KOR_PLATFORM_INTERNAL KorCoreMetaRegistry& KorCoreMetaRegistryState();

// The entries of a message catalogue's text, as KorGetNlsString reads a catalogue file.
using KorNlsCatalogue = std::unordered_map<std::string, std::string>;
KOR_PLATFORM_INTERNAL KorNlsCatalogue KorNlsParseCatalogueText(std::string_view text);

// Back to the session's state at start-up: no session, KOR_SESSION not read yet, no host
// pairs.
KOR_PLATFORM_INTERNAL void KorSessionBackToStart();

#endif
