// The seams of the HTTP task service and the file functions. Part of the testing build of the
// platform (KorPlatformForTests) only: no program that loads the shipped library can replace
// its transport, record its exchanges (tickets included) or make its calls fail.
#include <mutex>
#include <utility>
#include <vector>

#include "KorHttpDiagnostics.h"
#include "KorHttpHookState.h"
#include "KorHttpHooks.h"
#include "KorHttpSettings.h"
#include "KorThreadState.h"

namespace korhttp {

void HookFailNextCreatePhysicalTask(KorHRESULT code) { Hooks().failCreate.Arm(code); }
void HookFailNextStartAsyncTask(KorHRESULT code) { Hooks().failStart.Arm(code); }
void HookFailNextAnswerAllocation() { Hooks().failAnswerAllocation.Arm(KOR_E_OUTOFMEMORY); }
void HookFailNextFileOpen(KorHRESULT code) { Hooks().failFileOpen.Arm(code); }
void HookFailNextFileSize(KorHRESULT code) { Hooks().failFileSize.Arm(code); }
void HookFailNextFileRead(KorHRESULT code) { Hooks().failFileRead.Arm(code); }

void HookRecordExchanges(bool on) { Hooks().recording.store(on, std::memory_order_release); }

std::vector<RecordedExchange> HookRecordedExchanges() {
  HookState& s = Hooks();
  std::lock_guard<std::mutex> lock(s.recordMutex);
  return s.recorded;
}

void HookClearRecordedExchanges() {
  HookState& s = Hooks();
  std::lock_guard<std::mutex> lock(s.recordMutex);
  s.recorded.clear();
}

void HookSetTransport(std::shared_ptr<KorHttpTransport> transport) {
  HookState& s = Hooks();
  std::lock_guard<std::mutex> lock(s.transportMutex);
  s.transportOverride = std::move(transport);
}

void HookFailNextThreadState() { FailNextThreadState(); }

Outcome HookSendThroughCurl(const Exchange& exchange) { return CurlTransport().Send(exchange); }

TransportCounts HookThreadTransportCounts() { return ThreadTransportCounts(); }

void HookResetHttp() {
  HookState& s = Hooks();
  KorHttpSetExchangeObserver({});
  KorHttpSetExchangeGate(nullptr);
  KorHttpSetWireTranscript(false);
  s.failCreate.Arm(KOR_S_OK);
  s.failStart.Arm(KOR_S_OK);
  s.failAnswerAllocation.Arm(KOR_S_OK);
  HookClearRecordedExchanges();
  HookSetTransport(nullptr);
  KorResetHttpSettings();
  DropUnstartedTasks();
}

void HookResetFiles() {
  HookState& s = Hooks();
  s.failFileOpen.Arm(KOR_S_OK);
  s.failFileSize.Arm(KOR_S_OK);
  s.failFileRead.Arm(KOR_S_OK);
  CloseAllFiles();
}

}  // namespace korhttp
