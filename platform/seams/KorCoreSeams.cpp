// The seams of the platform core, the session and the message catalogues. Part of the testing
// build of the platform (KorPlatformForTests) only: no program that loads the shipped library
// can capture its trace, silence its assertions or make its allocations fail.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KorCoreHooks.h"
#include "KorCoreInternal.h"
#include "KorNlsHooks.h"
#include "KorSessionHooks.h"

// Gives tests control of state that the core, the session and the catalogues keep for the whole
// process. The trace, assertion and meta registry functions lock the mutex of the state they
// touch, and readers return copies, so a test can go through a result while other threads go on
// reporting. Capturing or recording is switched on first, then lines or records are read and
// cleared.
void KorCoreSetTraceCapture(bool on) {
  KorCoreTraceSink& sink = KorCoreTraceSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.capturing.store(on, std::memory_order_relaxed);
}

std::vector<std::string> KorCoreTraceLines() {
  KorCoreTraceSink& sink = KorCoreTraceSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return sink.captured;
}

void KorCoreClearTrace() {
  KorCoreTraceSink& sink = KorCoreTraceSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.captured.clear();
}

void KorCoreSetAssertionRecording(bool on) {
  KorCoreAssertionSink& sink = KorCoreAssertionSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.recording = on;
}

std::vector<KorCoreAssertionRecord> KorCoreAssertions() {
  KorCoreAssertionSink& sink = KorCoreAssertionSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return sink.records;
}

void KorCoreClearAssertions() {
  KorCoreAssertionSink& sink = KorCoreAssertionSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.records.clear();
}

// A negative count is stored as 0, which is also how KorCoreReset calls the failures off.
void KorCoreFailNextComponentAllocations(int count) {
  KorCoreComponentAllocationFailures().store(count > 0 ? count : 0, std::memory_order_relaxed);
}

// Looks the name up with find, so asking about a class adds no entry; a null or uncounted name
// gives 0.
int KorCoreRetrieveMetaObjectCalls(const char* className) {
  if (!className) return 0;
  KorCoreMetaRegistry& r = KorCoreMetaRegistryState();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.calls.find(className);
  return it == r.calls.end() ? 0 : it->second;
}

void KorCoreForgetAllSecrets() { KorCoreForgetSecrets(); }

// Leaves the capturing and recording switches as they are; only what was gathered goes.
void KorCoreReset() {
  KorCoreComponentAllocationFailures().store(0, std::memory_order_relaxed);
  KorCoreClearTrace();
  KorCoreClearAssertions();
}

void KorSessionForget() { KorSessionBackToStart(); }

// Sorted by key, then text, so the result does not depend on the catalogue's own order.
std::vector<std::pair<std::string, std::string>> KorNlsParseCatalogue(std::string_view text) {
  const KorNlsCatalogue entries = KorNlsParseCatalogueText(text);
  std::vector<std::pair<std::string, std::string>> sorted(entries.begin(), entries.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}
