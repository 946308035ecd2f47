// The state behind the seams of the HTTP task service and the file functions, and the
// transport that exchanges go through.
#include "KorHttpHookState.h"

#include <utility>

namespace korhttp {

// Never destroyed: an exchange on another thread may still be running while the process exits.
HookState& Hooks() {
  static auto* state = new HookState;
  return *state;
}

void RecordExchange(const Exchange& ex) {
  HookState& s = Hooks();
  if (!s.recording.load(std::memory_order_acquire)) return;
  RecordedExchange r;
  r.get = ex.get;
  r.url = ex.url;
  r.headerLines = ex.headerLines;
  r.hasBody = ex.hasBody;
  r.body.assign(ex.body);
  std::lock_guard<std::mutex> lock(s.recordMutex);
  s.recorded.push_back(std::move(r));
}

bool TakeInjectedAnswerAllocationFailure() noexcept { return Hooks().failAnswerAllocation.Take() != KOR_S_OK; }

std::shared_ptr<KorHttpTransport> ActiveTransport() {
  HookState& s = Hooks();
  {
    std::lock_guard<std::mutex> lock(s.transportMutex);
    if (s.transportOverride) return s.transportOverride;
  }
  // Not owned: the libcurl transport lives as long as the process.
  return std::shared_ptr<KorHttpTransport>(std::shared_ptr<void>(), &CurlTransport());
}

}  // namespace korhttp
