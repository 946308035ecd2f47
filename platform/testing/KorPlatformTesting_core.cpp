// The core part of the testing API: trace capture, assertion recording, allocation failures,
// counters and the recording error manager. The state lives in the platform; this file only
// drives it through the seams of KorCoreHooks.h, which the testing build of the platform
// (KorPlatformForTests) alone exports.
#include <cstring>
#include <new>

#include "KorBaseUnknown.h"
#include "KorCoreHooks.h"
#include "KorLifErrorManager.h"
#include "KorNlsHooks.h"
#include "KorOmxSharable.h"
#include "KorPlatformTesting.h"
#include "KorPlatformTestingResets.h"

// Defined by the HTTP and session parts of the testing API; these empty defaults let a test
// link when those parts are absent.
__attribute__((weak)) void KorTestingResetHttp() {}
__attribute__((weak)) void KorTestingResetSession() {}

namespace KorPlatformTesting {

void CaptureTrace(bool on) { KorCoreSetTraceCapture(on); }
std::vector<std::string> TraceLines() { return KorCoreTraceLines(); }
void ClearTrace() { KorCoreClearTrace(); }

void RecordAssertions(bool on) { KorCoreSetAssertionRecording(on); }

std::vector<AssertionReport> Assertions() {
  std::vector<AssertionReport> out;
  for (auto& r : KorCoreAssertions()) out.push_back({r.file, r.line, r.check});
  return out;
}

void ClearAssertions() { KorCoreClearAssertions(); }

void FailNextComponentAllocation(int count) { KorCoreFailNextComponentAllocations(count); }

long LiveComponents() { return KorBaseUnknown::LiveComponentCount(); }
long LiveSharables() { return KorOmxSharable::LiveSharableCount(); }
int RetrieveMetaObjectCalls(const char* className) { return KorCoreRetrieveMetaObjectCalls(className); }

std::vector<std::pair<std::string, std::string>> ReadNlsCatalogue(std::string_view text) {
  return KorNlsParseCatalogue(text);
}

void ForgetSecrets() { KorCoreForgetAllSecrets(); }

void Reset() {
  KorCoreReset();
  KorTestingResetHttp();
  KorTestingResetSession();
}

RecordingErrorManager::RecordingErrorManager() : previous_(KorLifErrorManager::SetInstance(this)) {}

RecordingErrorManager::~RecordingErrorManager() {
  KorLifErrorManager::SetInstance(previous_);
  Clear();
}

void RecordingErrorManager::ErrorThrow(const KorQuilError* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // All or nothing, as a host's manager must be: an error it could not keep is a throw that
  // failed (the exception reaches the library, which reports it), never one dropped in silence.
  received_.reserve(received_.size() + 1);
  clones_.reserve(clones_.size() + 1);
  KorQuilError* copy = nullptr;
  if (error && !(copy = error->Clone())) throw std::bad_alloc();
  received_.push_back(error);
  if (copy) clones_.push_back(copy);
}

std::vector<std::string> RecordingErrorManager::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(clones_.size());
  for (const KorQuilError* e : clones_) out.push_back(e->GetMessage().Utf8());
  return out;
}

int RecordingErrorManager::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(received_.size());
}

std::vector<const KorQuilError*> RecordingErrorManager::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void RecordingErrorManager::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (KorQuilError* e : clones_) e->Release();
  clones_.clear();
  received_.clear();
}

}  // namespace KorPlatformTesting
