// Internal hooks of the HTTP task service and the file functions, exported from KorPlatform
// for its testing library (platform/testing). Nothing else calls them.
#ifndef KorHttpHooks_h
#define KorHttpHooks_h

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KorHttpTransport.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"

namespace korhttp {

// A failure armed for the next call of one kind; taken (and disarmed) by that call.
class OneShotFailure {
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
struct RecordedExchange {
  bool get = false;
  std::string url;
  std::vector<std::string> headerLines;
  bool hasBody = false;
  std::string body;
};

KOR_PLATFORM_API void HookFailNextCreatePhysicalTask(KorHRESULT code);
KOR_PLATFORM_API void HookFailNextStartAsyncTask(KorHRESULT code);
// The next hand-over of an answer's bytes to its receiver (KorSysMultiBuffer::TakeBytes) fails
// as if memory ran out.
KOR_PLATFORM_API void HookFailNextAnswerAllocation();
bool TakeInjectedAnswerAllocationFailure() noexcept;
KOR_PLATFORM_API void HookFailNextFileOpen(KorHRESULT code);
KOR_PLATFORM_API void HookFailNextFileSize(KorHRESULT code);
KOR_PLATFORM_API void HookFailNextFileRead(KorHRESULT code);

// Recording of the exchanges the task service runs; off until a test turns it on, since it
// copies every body.
KOR_PLATFORM_API void HookRecordExchanges(bool on);
KOR_PLATFORM_API std::vector<RecordedExchange> HookRecordedExchanges();
KOR_PLATFORM_API void HookClearRecordedExchanges();

// Replaces the transport of the task service and of KorFOpen; null restores libcurl.
KOR_PLATFORM_API void HookSetTransport(std::shared_ptr<KorHttpTransport> transport);

// Disarms the task service's failures, clears the recording (recording stays on or off),
// restores the libcurl transport and the default settings, and drops tasks that were
// created but never started (releasing their references).
KOR_PLATFORM_API void HookResetHttp();
// Disarms the file functions' failures and closes every open handle.
KOR_PLATFORM_API void HookResetFiles();

}  // namespace korhttp

#endif
