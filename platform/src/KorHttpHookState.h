// The state behind the seams of the HTTP task service and the file functions: failures armed
// for the next call of a kind, a replacement transport and the recording of exchanges. The
// service and the file functions consult it on every call; only the testing build's seams
// (platform/seams/) change it, so in the shipped library it stays as it starts: nothing
// armed, libcurl, no recording. Hidden in every build; not installed.
#ifndef KorHttpHookState_h
#define KorHttpHookState_h

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KorHttpTransport.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"

namespace korhttp {

// A failure armed for the next call of one kind; taken (and disarmed) by that call.
class KOR_PLATFORM_INTERNAL OneShotFailure {
 public:
  void Arm(KorHRESULT code) noexcept { code_.store(code, std::memory_order_release); }
  // The armed code, or KOR_S_OK when none is armed.
  KorHRESULT Take() noexcept {
    if (code_.load(std::memory_order_relaxed) == KOR_S_OK) return KOR_S_OK;  // the common case: no write
    return code_.exchange(KOR_S_OK, std::memory_order_acq_rel);
  }

 private:
  std::atomic<KorHRESULT> code_{KOR_S_OK};
};

// An exchange as the task service handed it to the transport, body included.
struct KOR_PLATFORM_INTERNAL RecordedExchange {
  bool get = false;
  std::string url;
  std::vector<std::string> headerLines;
  bool hasBody = false;
  std::string body;
};

struct KOR_PLATFORM_INTERNAL HookState {
  OneShotFailure failCreate;
  OneShotFailure failStart;
  OneShotFailure failAnswerAllocation;
  OneShotFailure failFileOpen;
  OneShotFailure failFileSize;
  OneShotFailure failFileRead;

  std::mutex transportMutex;
  std::shared_ptr<KorHttpTransport> transportOverride;

  std::atomic<bool> recording{false};
  std::mutex recordMutex;
  std::vector<RecordedExchange> recorded;
};
KOR_PLATFORM_INTERNAL HookState& Hooks();

// Keeps a copy of the exchange when recording is on.
KOR_PLATFORM_INTERNAL void RecordExchange(const Exchange& exchange);
// True once for each armed answer-allocation failure.
KOR_PLATFORM_INTERNAL bool TakeInjectedAnswerAllocationFailure() noexcept;

// Releases the tasks that were created and never started (defined with the task service).
KOR_PLATFORM_INTERNAL void DropUnstartedTasks();
// Closes every open file handle (defined with the file functions).
KOR_PLATFORM_INTERNAL void CloseAllFiles();

}  // namespace korhttp

#endif
