// Seams of the HTTP task service and the file functions, for the testing library
// (platform/testing). Defined in platform/seams/ and exported by the testing build of the
// platform (KorPlatformForTests) only: the shipped KorPlatform has none of them.
#ifndef KorHttpHooks_h
#define KorHttpHooks_h

#include <memory>
#include <vector>

#include "KorHttpHookState.h"
#include "KorHttpTransport.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"

namespace korhttp {

KOR_PLATFORM_API void HookFailNextCreatePhysicalTask(KorHRESULT code);
KOR_PLATFORM_API void HookFailNextStartAsyncTask(KorHRESULT code);
// The next hand-over of an answer's bytes to its receiver (KorSysMultiBuffer::TakeBytes) fails
// as if memory ran out.
KOR_PLATFORM_API void HookFailNextAnswerAllocation();
KOR_PLATFORM_API void HookFailNextFileOpen(KorHRESULT code);
KOR_PLATFORM_API void HookFailNextFileSize(KorHRESULT code);
KOR_PLATFORM_API void HookFailNextFileRead(KorHRESULT code);
// The next thread that makes its per-thread state fails to, as if pthread_setspecific had no
// memory.
KOR_PLATFORM_API void HookFailNextThreadState();

// Recording of the exchanges the task service runs; off until a test turns it on, since it
// copies every body.
KOR_PLATFORM_API void HookRecordExchanges(bool on);
KOR_PLATFORM_API std::vector<RecordedExchange> HookRecordedExchanges();
KOR_PLATFORM_API void HookClearRecordedExchanges();

// Replaces the transport of the task service and of KorFOpen; null restores libcurl.
KOR_PLATFORM_API void HookSetTransport(std::shared_ptr<KorHttpTransport> transport);
// One exchange through the libcurl transport itself, whichever transport is installed.
KOR_PLATFORM_API Outcome HookSendThroughCurl(const Exchange& exchange);
// The calling thread's counts of the libcurl transport.
KOR_PLATFORM_API TransportCounts HookThreadTransportCounts();

// Disarms the task service's failures, clears the recording (recording stays on or off),
// restores the libcurl transport and the default settings, and drops tasks that were
// created but never started (releasing their references).
KOR_PLATFORM_API void HookResetHttp();
// Disarms the file functions' failures and closes every open handle.
KOR_PLATFORM_API void HookResetFiles();

}  // namespace korhttp

#endif
