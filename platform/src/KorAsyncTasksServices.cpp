// The asynchronous task service: the factory that registers a task and the service that runs
// it. StartAsyncTaskAndWait runs the exchange and the completion callback on the calling
// thread.
//
// Factories and services are small per-call objects (the library makes a pair for every
// request), so everything that must last, the registry and the transport's
// connections, belongs to the process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KorAsyncHttpRequest.h"
#include "KorAsyncRequest.h"
#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorHttpDiagnostics.h"
#include "KorHttpHookState.h"
#include "KorHttpTransport.h"
#include "KorIAsyncTaskCompletionCallBackBase.h"
#include "KorThreadState.h"

KorIAsyncTaskCompletionCallBackBase::~KorIAsyncTaskCompletionCallBackBase() = default;
KorAsyncTaskCompletionCallBackBase_NG::~KorAsyncTaskCompletionCallBackBase_NG() = default;

// ---------------------------------------------------------------------------------------------
// Process-wide state

namespace {

struct Task {
  KorAsyncHttpRequest* request = nullptr;
  KorIAsyncTaskCompletionCallBackBase* callback = nullptr;
};

void ReleaseTask(const Task& task) {
  task.request->Release();
  task.callback->Release();
}

struct ServiceState {
  std::mutex tasksMutex;
  // Created and not yet started: as many as threads between the two calls, so a short list
  // (its room is kept, so registering a task allocates nothing once warm).
  std::vector<std::pair<KorUuid, Task>> tasks;
  // Task identifiers: one random identifier for the process, its last 48 bits a count, so that
  // a task costs no call for random bytes and no identifier repeats.
  std::string idBase;
  std::atomic<std::uint64_t> idCount{0};
};

// Never destroyed: an exchange on another thread may still be running while the process exits.
ServiceState& State() {
  static auto* state = new ServiceState;
  return *state;
}

// The exchange of each nesting depth on this thread (a completion may start another exchange),
// kept so that its strings keep their room: describing an exchange then allocates nothing.
thread_local std::size_t exchangeDepth = 0;  // trivially destructible, as every thread_local here

struct DepthGuard {
  DepthGuard() noexcept : depth(exchangeDepth++) {}
  ~DepthGuard() { --exchangeDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  const std::size_t depth;
};

using ExchangeSlots = std::vector<std::unique_ptr<korhttp::Exchange>>;

// Null when the thread's slots cannot be had; throws std::bad_alloc when a new depth finds no
// memory.
korhttp::Exchange* ExchangeSlot(std::size_t depth) {
  auto* const slots = korhttp::ThreadOwned<ExchangeSlots>(korhttp::ThreadSlot::Exchanges);
  if (!slots) return nullptr;
  while (slots->size() <= depth) slots->push_back(std::make_unique<korhttp::Exchange>());
  korhttp::Exchange& ex = *(*slots)[depth];
  ex.keepAlive = true;
  return &ex;
}

KorUuid NextTaskId(ServiceState& s) {
  static std::once_flag once;
  std::call_once(once, [&s] { s.idBase = KorUuid::Generate().ToString(); });
  if (s.idBase.size() != 36) return KorUuid();
  const std::uint64_t n = s.idCount.fetch_add(1, std::memory_order_relaxed) & 0xFFFFFFFFFFFFull;
  char text[37];
  std::memcpy(text, s.idBase.data(), 24);  // "xxxxxxxx-xxxx-4xxx-yxxx-"
  // The count in 12 lower-case hex digits, written by hand: a formatted print costs more than
  // the rest of the task's bookkeeping.
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 11; i >= 0; --i) text[24 + 11 - i] = kHex[(n >> (4 * i)) & 0xF];
  text[36] = '\0';
  return KorUuid(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Factory and service

KorHRESULT KorAsyncTasksFactory_NG::_CreatePhysicalTask(KorUuid& taskId, KorAsyncRequest* request,
                                                        KorIAsyncTaskCompletionCallBackBase* callback,
                                                        const KorUuid& /*parentId*/,
                                                        const KorUnicodeString* /*name*/) noexcept {
  try {
    ServiceState& s = State();
    if (const KorHRESULT injected = korhttp::Hooks().failCreate.Take(); injected != KOR_S_OK) return injected;
    if (!request || !callback) return KOR_E_INVALIDARG;
    auto* http =
        request->GetRequestType() == KorAsyncRequest_HTTP ? dynamic_cast<KorAsyncHttpRequest*>(request) : nullptr;
    if (!http) return KOR_E_NOTIMPL;  // HTTP is the only kind of task this service runs

    KorUuid id = NextTaskId(s);
    if (id.IsNull()) return KOR_E_FAIL;
    const Task task{http, callback};
    request->AddRef();
    callback->AddRef();
    try {
      std::lock_guard<std::mutex> lock(s.tasksMutex);
      s.tasks.emplace_back(id, task);
    } catch (...) {
      ReleaseTask(task);
      throw;
    }
    taskId = std::move(id);
    return KOR_S_OK;
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    return KOR_E_FAIL;  // a lock or the identifier's random source refused
  }
}

KorHRESULT KorAsyncTasksServices_NG::StartAsyncTaskAndWait(const KorUuid& taskId) noexcept {
  Task task;
  KorUuid contextId;
  try {
    ServiceState& s = State();
    std::lock_guard<std::mutex> lock(s.tasksMutex);
    const auto it = std::find_if(s.tasks.begin(), s.tasks.end(), [&](const auto& e) { return e.first == taskId; });
    if (it == s.tasks.end()) return KOR_E_INVALIDARG;
    task = it->second;
    contextId = std::move(it->first);  // the registry's copy goes to the context
    // Order does not matter: swap the last entry into the gap.
    if (it != s.tasks.end() - 1) *it = std::move(s.tasks.back());
    s.tasks.pop_back();
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    return KOR_E_FAIL;  // the lock refused
  }
  // From here the task is ours alone; its references go on every way out.
  struct Releaser {
    const Task& task;
    ~Releaser() { ReleaseTask(task); }
  } releaser{task};

  if (const KorHRESULT injected = korhttp::Hooks().failStart.Take(); injected != KOR_S_OK) return injected;

  // On the calling thread: it waits anyway, and a hand-off to another thread and back costs
  // more than a loopback exchange. A completion that starts another exchange simply nests.
  // Nothing thrown on the way, by the platform or by the host's completion, goes past here.
  try {
    const KorAsyncHttpRequest::Params& params = task.request->GetParams();
    const DepthGuard depth;
    korhttp::Exchange* const slot = ExchangeSlot(depth.depth);
    if (!slot) {
      korhttp::ReportFailure(KOR_E_OUTOFMEMORY, "out of memory for the thread's exchange");
      return KOR_E_OUTOFMEMORY;
    }
    korhttp::Exchange& exchange = *slot;
    exchange.get = params.Method == 1;
    exchange.url = params.URL.Utf8();
    exchange.headerLines.resize(static_cast<std::size_t>(params.HeaderLines.Size()));
    std::size_t i = 0;
    for (const KorUnicodeString& line : params.HeaderLines) exchange.headerLines[i++] = line.Utf8();
    exchange.hasBody = params.HasPostData;
    exchange.body = params.HasPostData ? std::string_view(params.PostData.Utf8()) : std::string_view();
    exchange.keepAlive = task.request->_KeepAlive != 0;
    korhttp::RecordExchange(exchange);
    const std::shared_ptr<korhttp::KorHttpTransport> transport = korhttp::ActiveTransport();

    korhttp::Outcome outcome = korhttp::SendReported(*transport, exchange);
    if (!outcome.ok) return outcome.code;
    KorAsyncHttpRequest::Result result(outcome.status, std::move(outcome.answer));
    result.MarkSilent();  // read by the callback only: a buffer made from it may take the bytes
    KorAsyncTaskContextBase_NG context;
    context.RequestType = KorAsyncRequest_HTTP;
    context.TaskId = std::move(contextId);
    context._CtxExtension = &result;
    try {
      task.callback->OnTaskCompleted(context);
    } catch (const std::bad_alloc&) {
      korhttp::ReportFailure(KOR_E_OUTOFMEMORY, "out of memory in the completion callback");
      return KOR_E_OUTOFMEMORY;
    } catch (...) {
      korhttp::ReportFailure(KOR_E_FAIL, "the completion callback failed with an exception");
      return KOR_E_FAIL;
    }
  } catch (const std::bad_alloc&) {
    korhttp::ReportFailure(KOR_E_OUTOFMEMORY, "out of memory for the exchange");
    return KOR_E_OUTOFMEMORY;
  } catch (...) {
    korhttp::ReportFailure(KOR_E_FAIL, "the exchange failed with an exception");
    return KOR_E_FAIL;
  }
  return KOR_S_OK;
}

// ---------------------------------------------------------------------------------------------
// For the seams of the testing build

void korhttp::DropUnstartedTasks() {
  ServiceState& s = State();
  std::vector<std::pair<KorUuid, Task>> unstarted;
  {
    std::lock_guard<std::mutex> lock(s.tasksMutex);
    unstarted.swap(s.tasks);
  }
  for (const auto& entry : unstarted) ReleaseTask(entry.second);
}
