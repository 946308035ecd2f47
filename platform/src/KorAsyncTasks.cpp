// The asynchronous task service: requests, results, body buffers and the task registry.
// StartAsyncTaskAndWait runs the exchange and the completion callback on the calling thread.
//
// Factories and services are small per-call objects (the library makes a pair for every
// request), so everything that must last, the registry and the transport's
// connections, belongs to the process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "KorAsyncHttpRequest.h"
#include "KorAsyncRequest.h"
#include "KorAsyncTaskCompletionCallBackBase_NG.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorHttpDiagnostics.h"
#include "KorHttpHooks.h"
#include "KorHttpSettings.h"
#include "KorHttpTransport.h"
#include "KorSysMultiBuffer.h"

// ---------------------------------------------------------------------------------------------
// Requests, results and buffers

KorAsyncRequest::~KorAsyncRequest() = default;

KorAsyncHttpRequest::KorAsyncHttpRequest(const Params& params) : KorAsyncRequest(KorAsyncRequest_HTTP), params_(params) {}

KorAsyncHttpRequest::~KorAsyncHttpRequest() = default;

// Leaves body_ null for a missing or empty body. Otherwise the count decides between moving and
// copying: a caller that moved its pointer in leaves 1, and the string is taken; a transport that
// kept a reference makes it 2, and the string is copied, since moving would empty the one it still
// holds.
KorAsyncHttpRequest::Result::Result(std::int32_t status, std::shared_ptr<std::string> body, std::string statusLine,
                                    std::string headers)
    : status_(status), statusLine_(std::move(statusLine)), headers_(std::move(headers)) {
  if (!body || body->empty()) return;  // an empty answer has no body buffer
  body_ = std::make_shared<KorHttpAnswerBytes>();
  // Taken over when the transport handed it on alone, as it does: a large body is not copied.
  if (body.use_count() == 1)
    body_->bytes = std::move(*body);
  else
    body_->bytes = *body;
}

// The silent mark is not passed on: a copy may still be read, so it has to count as a reader in
// TakeBytes.
KorAsyncHttpRequest::Result::Result(const Result& other)
    : status_(other.status_), body_(other.body_), statusLine_(other.statusLine_), headers_(other.headers_) {}

KorAsyncHttpRequest::Result& KorAsyncHttpRequest::Result::operator=(const Result& other) {
  if (this == &other) return *this;
  // Taken back while body_ still points to the old bytes; after the assignment below, the wrong
  // answer's count would drop.
  if (silent_ && body_) body_->silentHolders.fetch_sub(1, std::memory_order_acq_rel);
  silent_ = false;
  status_ = other.status_;
  body_ = other.body_;
  statusLine_ = other.statusLine_;
  headers_ = other.headers_;
  return *this;
}

// The count drops before the member body_ gives up its reference. In between, TakeBytes sees one
// reader too many and copies, which costs time but loses no bytes.
KorAsyncHttpRequest::Result::~Result() {
  if (silent_ && body_) body_->silentHolders.fetch_sub(1, std::memory_order_acq_rel);
}

// A promise that this Result will not read the bytes again. It counts once per Result, so that the
// destructor or an assignment can take back exactly one.
void KorAsyncHttpRequest::Result::MarkSilent() noexcept {
  if (silent_ || !body_) return;
  silent_ = true;
  body_->silentHolders.fetch_add(1, std::memory_order_acq_rel);
}

// May be called more than once: each call makes a new buffer over the same bytes, and the caller
// receives the pointer. A null `body` with KOR_S_OK means an empty answer.
KorHRESULT KorAsyncHttpRequest::Result::GetHTTPFullAnswer(KorSysTSUnicodeString& statusLine,
                                                          KorSysTSUnicodeString& headers,
                                                          KorSysMultiBuffer*& body) const {
  statusLine = KorSysTSUnicodeString(statusLine_.c_str());
  headers = KorSysTSUnicodeString(headers_.c_str());
  body = nullptr;
  if (!body_ || body_->bytes.empty()) return KOR_S_OK;
  body = new KorSysMultiBuffer(body_);  // shares the bytes: a 50 MB answer is not copied
  return body ? KOR_S_OK : KOR_E_OUTOFMEMORY;
}

KorSysMultiBuffer::KorSysMultiBuffer(std::shared_ptr<KorHttpAnswerBytes> bytes) : bytes_(std::move(bytes)) {}

KorSysMultiBuffer::~KorSysMultiBuffer() = default;

std::size_t KorSysMultiBuffer::GetTotalSize() const noexcept { return bytes_ ? bytes_->bytes.size() : 0; }

// Reads at most what is left: with 10 bytes, offset 8 and count 5 give 2 bytes. Offset 10 is the
// end and succeeds with 0 bytes; offset 11 is refused.
KorHRESULT KorSysMultiBuffer::Read(std::size_t offset, std::size_t count, void* dest, std::size_t* read) const {
  if (read) *read = 0;
  const std::size_t size = GetTotalSize();
  if (offset > size) return KOR_E_INVALIDARG;
  const std::size_t n = std::min(count, size - offset);
  if (n == 0) return KOR_S_OK;
  // Checked after the empty read, so a null `dest` is accepted when there is nothing to copy.
  if (!dest) return KOR_E_INVALIDARG;
  std::memcpy(dest, bytes_->bytes.data() + offset, n);
  if (read) *read = n;
  return KOR_S_OK;
}

// Hands the bytes out and leaves this buffer empty, so a second call gives an empty string with
// KOR_S_OK. Inside a callback, the marked Result and this buffer make 2 references: 2 - 1 - 1 = 0
// others, and the bytes are moved. A second buffer makes it 3 - 1 - 1 = 1, and they are copied.
KorHRESULT KorSysMultiBuffer::TakeBytes(std::string& out) {
  if (korhttp::TakeInjectedAnswerAllocationFailure()) return KOR_E_OUTOFMEMORY;
  if (!bytes_) {
    out.clear();
    return KOR_S_OK;
  }
  // The only reader left when every other reference belongs to a holder that reads no more.
  const long others = bytes_.use_count() - 1 - bytes_->silentHolders.load(std::memory_order_acquire);
  if (others <= 0) {
    out = std::move(bytes_->bytes);
    bytes_->bytes.clear();
  } else {
    try {
      out = bytes_->bytes;
    } catch (const std::bad_alloc&) {
      // bytes_ is still held here, so the buffer stays readable after the failure.
      return KOR_E_OUTOFMEMORY;
    }
  }
  bytes_.reset();
  return KOR_S_OK;
}

KorIAsyncTaskCompletionCallBackBase::~KorIAsyncTaskCompletionCallBackBase() = default;
KorAsyncTaskCompletionCallBackBase_NG::~KorAsyncTaskCompletionCallBackBase_NG() = default;

// ---------------------------------------------------------------------------------------------
// Process-wide state

namespace {

// Plain pointers: copying a Task changes no reference count. The two references go with the
// registry entry, then with whoever removes it.
struct Task {
  KorAsyncHttpRequest* request = nullptr;
  KorIAsyncTaskCompletionCallBackBase* callback = nullptr;
};

// Gives back the two references taken in _CreatePhysicalTask, so it must run once for each
// registered task. Neither pointer is null there, since creation refuses nulls.
void ReleaseTask(const Task& task) {
  task.request->Release();
  task.callback->Release();
}

// State shared by the short-lived factories and services. Each mutex guards the members named
// after it and no function here holds two at once.
struct ServiceState {
  std::mutex tasksMutex;
  // Tasks created and not yet started; an entry is removed before its exchange runs.
  std::map<KorUuid, Task> tasks;

  // Armed with KOR_S_OK, these three inject nothing.
  korhttp::OneShotFailure failCreate;
  korhttp::OneShotFailure failStart;
  korhttp::OneShotFailure failAnswerAllocation;

  std::mutex transportMutex;
  // Null selects the libcurl transport.
  std::shared_ptr<korhttp::KorHttpTransport> transportOverride;

  std::atomic<bool> recording{false};
  std::mutex recordMutex;
  std::vector<korhttp::RecordedExchange> recorded;
};

// Never destroyed: an exchange on another thread may still be running while the process exits.
ServiceState& State() {
  static ServiceState* state = new ServiceState;
  return *state;
}

// The flag is read without the lock, so an exchange that is not recorded takes no mutex. The copy
// is made before locking, which keeps the locked part to one push, and it owns its body, so the
// record outlives the exchange.
void Record(const korhttp::Exchange& ex) {
  ServiceState& s = State();
  if (!s.recording.load(std::memory_order_acquire)) return;
  korhttp::RecordedExchange r;
  r.get = ex.get;
  r.url = ex.url;
  r.headerLines = ex.headerLines;
  r.hasBody = ex.hasBody;
  r.body.assign(ex.body);
  std::lock_guard<std::mutex> lock(s.recordMutex);
  s.recorded.push_back(std::move(r));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Factory and service

KorHRESULT KorAsyncTasksFactory_NG::_CreatePhysicalTask(KorUuid& taskId, KorAsyncRequest* request,
                                                        KorIAsyncTaskCompletionCallBackBase* callback,
                                                        const KorUuid& /*parentId*/,
                                                        const KorUnicodeString* /*name*/) {
  ServiceState& s = State();
  // Comes before the argument checks, so an armed failure is used up even by a call with bad
  // arguments.
  if (const KorHRESULT injected = s.failCreate.Take(); injected != KOR_S_OK) return injected;
  if (!request || !callback) return KOR_E_INVALIDARG;
  auto* http = request->GetRequestType() == KorAsyncRequest_HTTP ? dynamic_cast<KorAsyncHttpRequest*>(request)
                                                                  : nullptr;
  if (!http) return KOR_E_NOTIMPL;  // HTTP is the only kind of task this service runs

  const KorUuid id = KorUuid::Generate();
  if (id.IsNull()) return KOR_E_FAIL;
  const Task task{http, callback};
  // Taken before the entry is visible in the registry, so whoever removes it finds both references
  // there to release.
  request->AddRef();
  callback->AddRef();
  try {
    std::lock_guard<std::mutex> lock(s.tasksMutex);
    // emplace leaves an existing entry untouched, so only the new task's references are given
    // back.
    if (!s.tasks.emplace(id, task).second) {
      ReleaseTask(task);
      return KOR_E_UNEXPECTED;  // a repeated identifier: the generator is broken
    }
  } catch (const std::bad_alloc&) {
    ReleaseTask(task);
    return KOR_E_OUTOFMEMORY;
  }
  // Written only on success; on a failure the caller's identifier keeps its value.
  taskId = id;
  return KOR_S_OK;
}

// Takes the task out of the registry, describes the exchange, sends it and runs the completion
// callback before returning. A transport failure comes back as the code, without the callback; an
// exception from the callback is rethrown to the caller.
KorHRESULT KorAsyncTasksServices_NG::StartAsyncTaskAndWait(const KorUuid& taskId) {
  ServiceState& s = State();
  Task task;
  {
    std::lock_guard<std::mutex> lock(s.tasksMutex);
    const auto it = s.tasks.find(taskId);
    if (it == s.tasks.end()) return KOR_E_INVALIDARG;
    task = it->second;
    // Found and erased under one lock, so a task starts once: a second call with the same
    // identifier gets KOR_E_INVALIDARG. The lock ends here because the callback may create and
    // start another task, which needs the same mutex.
    s.tasks.erase(it);
  }
  // From here the task is ours alone; its references go on every way out.
  struct Releaser {
    const Task& task;
    ~Releaser() { ReleaseTask(task); }
  } releaser{task};

  // After the releaser, so an injected failure still uses up the task and its references.
  if (const KorHRESULT injected = s.failStart.Take(); injected != KOR_S_OK) return injected;

  KorHRESULT rc = KOR_S_OK;
  std::exception_ptr error;
  try {
    const KorAsyncHttpRequest::Params& params = task.request->GetParams();
    korhttp::Exchange exchange;
    exchange.get = params.Method == 1;
    exchange.url = params.URL.Utf8();
    exchange.headerLines.reserve(static_cast<std::size_t>(params.HeaderLines.Size()));
    for (const KorUnicodeString& line : params.HeaderLines) exchange.headerLines.push_back(line.Utf8());
    // Kept apart from the body, so that posting an empty body differs from sending none.
    exchange.hasBody = params.HasPostData;
    if (params.HasPostData) exchange.body = params.PostData.Utf8();
    exchange.keepAlive = task.request->_KeepAlive != 0;
    // Before the send, so exchanges that fail are recorded too.
    Record(exchange);
    // This reference keeps the transport alive for the exchange, even if HookSetTransport replaces
    // it meanwhile.
    const std::shared_ptr<korhttp::KorHttpTransport> transport = korhttp::ActiveTransport();

    auto job = [&] {
      try {
        // A reference to a report that is filled anew here, so the results are cleared as well:
        // onStart must not see the status, answer or cause of an earlier exchange.
        KorHttpExchangeReport& report = korhttp::ThreadReport();
        report.get = exchange.get;
        report.url = exchange.url;
        report.headerLines = exchange.headerLines;
        report.hasBody = exchange.hasBody;
        report.body = exchange.body;
        report.code = KOR_S_OK;
        report.status = 0;
        report.statusLine.clear();
        report.responseHeaders.clear();
        report.answer = {};
        report.cause.clear();
        report.elapsed = std::chrono::microseconds(0);
        // Held until the end, so onStart and onEnd go to the same observer even when another one
        // is set during the send.
        const std::shared_ptr<const KorHttpExchangeObserver> observer = korhttp::CurrentObserver();
        if (observer && observer->onStart) observer->onStart(report);

        // The steady clock, so a change of the system time does not distort the elapsed time.
        const auto started = std::chrono::steady_clock::now();
        korhttp::Outcome outcome = transport->Send(exchange);
        report.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        report.body = {};  // the request's bytes are not ours beyond this exchange
        if (!outcome.ok) {
          // A failed outcome whose code is not negative becomes KOR_E_TRANSPORT, so the caller
          // cannot take it for a success.
          rc = outcome.code < 0 ? outcome.code : KOR_E_TRANSPORT;
          report.code = rc;
          report.cause = outcome.error.empty() ? "the transport failed without saying why" : outcome.error;
          korhttp::TraceFailure(report);
          if (observer && observer->onEnd) {
            // Put back only while onEnd runs, as on the success path.
            report.body = exchange.body;
            observer->onEnd(report);
            report.body = {};
          }
          return;
        }
        // The status is not judged here: an outcome that is ok goes to the callback with rc still
        // KOR_S_OK, whether it says 200 or 404.
        report.status = outcome.status;
        report.statusLine = outcome.statusLine;
        report.responseHeaders = outcome.headers;
        if (observer && observer->onEnd) {
          report.body = exchange.body;
          if (outcome.body) report.answer = *outcome.body;
          observer->onEnd(report);
          report.body = {};
          // Emptied before outcome.body moves into the result, so the report keeps no hold on the
          // answer.
          report.answer = {};
        }
        // Moving the pointer leaves the constructor's parameter as the only owner, unless the
        // transport kept one, so the body is normally taken over without a copy.
        KorAsyncHttpRequest::Result result(outcome.status, std::move(outcome.body), std::move(outcome.statusLine),
                                           std::move(outcome.headers));
        result.MarkSilent();  // read by the callback only: a buffer made from it may take the bytes
        KorAsyncTaskContextBase_NG context;
        context.RequestType = KorAsyncRequest_HTTP;
        context.TaskId = taskId;
        // Points to a local: the callback may use the result only until it returns. A buffer it
        // made stays valid longer, since it shares the bytes.
        context._CtxExtension = &result;
        task.callback->OnTaskCompleted(context);
      } catch (...) {
        error = std::current_exception();  // handed to the waiting caller below
      }
    };
    // On the calling thread: it waits anyway, and a hand-off to another thread and back costs
    // more than a loopback exchange. A completion that starts another exchange simply nests.
    job();
  } catch (const std::bad_alloc&) {
    return KOR_E_OUTOFMEMORY;
  }
  // Rethrown after the job has ended, and ahead of rc, which may still say KOR_S_OK when the
  // callback threw.
  if (error) std::rethrow_exception(error);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Transport selection and hooks

namespace korhttp {

// Returns a copy made under the lock, so the caller can go on using the transport after it has
// been replaced. The libcurl one comes as a pointer that will not delete it.
std::shared_ptr<KorHttpTransport> ActiveTransport() {
  ServiceState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.transportMutex);
    if (s.transportOverride) return s.transportOverride;
  }
  // Not owned: the libcurl transport lives as long as the process.
  return std::shared_ptr<KorHttpTransport>(std::shared_ptr<void>(), &CurlTransport());
}

void HookFailNextCreatePhysicalTask(KorHRESULT code) { State().failCreate.Arm(code); }
void HookFailNextStartAsyncTask(KorHRESULT code) { State().failStart.Arm(code); }
void HookFailNextAnswerAllocation() { State().failAnswerAllocation.Arm(KOR_E_OUTOFMEMORY); }
// Called by KorSysMultiBuffer::TakeBytes, which needs only to know whether a failure was armed and
// reports its own code.
bool TakeInjectedAnswerAllocationFailure() noexcept { return State().failAnswerAllocation.Take() != KOR_S_OK; }

// Switching off keeps what was recorded; HookClearRecordedExchanges drops it.
void HookRecordExchanges(bool on) { State().recording.store(on, std::memory_order_release); }

std::vector<RecordedExchange> HookRecordedExchanges() {
  ServiceState& s = State();
  std::lock_guard<std::mutex> lock(s.recordMutex);
  return s.recorded;
}

void HookClearRecordedExchanges() {
  ServiceState& s = State();
  std::lock_guard<std::mutex> lock(s.recordMutex);
  s.recorded.clear();
}

// Null goes back to the libcurl transport. Exchanges already running finish on the one they hold.
void HookSetTransport(std::shared_ptr<KorHttpTransport> transport) {
  ServiceState& s = State();
  std::lock_guard<std::mutex> lock(s.transportMutex);
  s.transportOverride = std::move(transport);
}

// Puts the hooks and settings back between tests and drops tasks that were created but never
// started; their callbacks do not run.
void HookResetHttp() {
  ServiceState& s = State();
  KorHttpSetExchangeObserver({});
  s.failCreate.Arm(KOR_S_OK);
  s.failStart.Arm(KOR_S_OK);
  s.failAnswerAllocation.Arm(KOR_S_OK);
  HookClearRecordedExchanges();
  HookSetTransport(nullptr);
  KorResetHttpSettings();
  std::map<KorUuid, Task> unstarted;
  {
    std::lock_guard<std::mutex> lock(s.tasksMutex);
    // Swapped out under the lock and released after it: a last Release may run a destructor of the
    // host, which must be free to call the service again without meeting a locked mutex.
    unstarted.swap(s.tasks);
  }
  for (const auto& entry : unstarted) ReleaseTask(entry.second);
}

}  // namespace korhttp
