/*
 * Gathers the helpers behind the toolbox operations: masking credentials in form bodies, running
 * one HTTP task, pacing and limiting polling, reading files, and examining URLs and JSON
 * preferences. PollControl holds the limits of one polling run: BeforeExchange decides whether
 * another exchange may start, CountExchange records its outcome, and Wait pauses until the next
 * one. The replacement wait function and the poll observer are shared by the whole process, each
 * behind its own mutex; both are copied under the lock and called after it is released.
 */
#include "KorDQSustainabilityInternal.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "KorAssert.h"
#include "KorCancellation.h"
#include "KorAsyncTasksFactory_NG.h"
#include "KorAsyncTasksServices_NG.h"
#include "KorDQSustainabilityAsyncTaskCB.h"
#include "KorDQSustainabilityHttpRequest.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorUuid.h"

namespace kordq {

// Works on a copy of the body and replaces each value up to the next '&' or the end: in
// "a=1&ticketTavrel=xyz&b=2" only "xyz" gives way to the mask. The match is case-sensitive, and a
// longer name that merely ends in the field name is left alone.
std::string MaskCredentials(std::string_view body) {
  static constexpr std::string_view kFields[] = {"ticketTavrel="};
  std::string out(body);
  for (std::string_view field : kFields) {
    std::size_t from = 0;
    while ((from = out.find(field, from)) != std::string::npos) {
      // Only a whole field name: at the start of the body or right after a separator.
      if (from != 0 && out[from - 1] != '&') {
        from += field.size();
        continue;
      }
      const std::size_t value = from + field.size();
      std::size_t end = out.find('&', value);
      if (end == std::string::npos) end = out.size();
      out.replace(value, end - value, kMask);
      // Continuing behind the mask keeps the search moving forward, whatever the mask's text and
      // length are.
      from = value + std::char_traits<char>::length(kMask);
    }
  }
  return out;
}

KorHRESULT RunExchange(const KorAsyncHttpRequest::Params& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file, int line) {
  KorAsyncTasksFactory_NG factory;
  KorAsyncTasksServices_NG service;
  KorUuid taskId;
  const KorUuid parentId(nullptr);

  KorDQSustainabilityHttpRequest* request = new KorDQSustainabilityHttpRequest(params);
  if (!request) {
    if (reportFailures) __OmyAssertionFailed(file, line);
    return KOR_E_OUTOFMEMORY;
  }
  request->_KeepAlive = 1;
  KorHRESULT rc = factory._CreatePhysicalTask(taskId, request, callback, parentId, nullptr);
  // The task holds its own reference from here on.
  request->Release();
  if (rc < 0) {
    if (reportFailures) __OmyAssertionFailed(file, line);
    return rc;
  }
  rc = service.StartAsyncTaskAndWait(taskId);
  if (rc < 0) {
    if (reportFailures) __OmyAssertionFailed(file, line);
    return rc;
  }
  // A positive code, so callers test for a negative value; it says nothing about the HTTP status.
  return 1;
}

namespace {

void RealWait(std::chrono::milliseconds duration) {
  // The end is fixed once on the steady clock, so an early wake-up only sleeps for the rest and a
  // change of the system time has no effect.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

// A function-local static is made at its first use, so it is ready even for a call made while
// other globals are still being initialised.
std::mutex& WaitMutex() {
  static std::mutex m;
  return m;
}
WaitFunction& CurrentWait() {
  static WaitFunction f;
  return f;
}

// Observer and context belong together and are read and written under the one mutex, so an
// observer is not paired with another one's context.
struct PollObserverSlot {
  std::mutex mutex;
  KorDQSustainabilityToolbox::PollObserver observer = nullptr;
  void* context = nullptr;
};
PollObserverSlot& Observer() {
  static PollObserverSlot slot;
  return slot;
}

}  // namespace

// No cancellation object means that nothing can be cancelled.
bool WaitFunction::IsCancelled(const KorCancellation* c) noexcept { return c && c->IsCancelled(); }

// A replacement function takes precedence over everything else, the cancellation included, which
// it receives as an argument. Without either, the plain sleep runs its full time and the result is
// false.
bool Wait(std::chrono::milliseconds duration, KorCancellation* cancellation) {
  WaitFunction replacement;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    replacement = CurrentWait();
  }
  // Called on the copy, outside the lock, so that a long wait blocks no other thread and the
  // function may itself call SetWaitFunction.
  if (replacement) return replacement(duration, cancellation);
  if (cancellation) return cancellation->WaitFor(duration);
  RealWait(duration);
  return false;
}

PollControl::PollControl(const KorDQSustainabilityPollPolicy& policy)
    : policy_(policy), start_(std::chrono::steady_clock::now()) {}

// Cancellation is tested first, so it wins when the deadline has passed too. A deadline of zero or
// less means no time limit; the time counts from the construction of this object.
KorHRESULT PollControl::BeforeExchange() const {
  if (policy_.cancellation && policy_.cancellation->IsCancelled()) return KOR_E_CANCELLED;
  if (policy_.deadline.count() > 0 && std::chrono::steady_clock::now() >= start_ + policy_.deadline)
    return KOR_E_DEADLINE;
  return KOR_S_OK;
}

// Counts failures in a row, and one success resets them. With a maximum of 3, the outcomes failed,
// failed, good, failed give 1, 2, 0, 1 and the result stays false; two more failures make it true.
// A maximum of zero or less sets no limit.
bool PollControl::CountExchange(bool failed) {
  failures_ = failed ? failures_ + 1 : 0;
  return policy_.maxConsecutiveFailures > 0 && failures_ >= policy_.maxConsecutiveFailures;
}

void PollControl::Wait(std::chrono::milliseconds interval) const {
  std::chrono::milliseconds duration = interval;
  if (policy_.deadline.count() > 0) {
    // Shortens the pause to the time left: with a deadline of 1000 ms, 900 ms gone and an interval
    // of 500 ms, it waits 100 ms. Rounding up turns a rest of 0.4 ms into 1 ms; rounded down it
    // would be no wait at all, and BeforeExchange could still let another exchange start. A
    // deadline already passed gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(start_ + policy_.deadline -
                                                                   std::chrono::steady_clock::now());
    duration = std::max(std::chrono::milliseconds(0), std::min(duration, left));
  }
  // Whether it was cancelled is read by the next BeforeExchange.
  kordq::Wait(duration, policy_.cancellation);
}

// Gives back the former function, so that a caller can put it back afterwards.
WaitFunction SetWaitFunction(WaitFunction replacement) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  WaitFunction previous = std::move(CurrentWait());
  CurrentWait() = std::move(replacement);
  return previous;
}

void NotifyPoll(const char* operation, int iteration) {
  KorDQSustainabilityToolbox::PollObserver observer;
  void* context;
  {
    std::lock_guard<std::mutex> lock(Observer().mutex);
    observer = Observer().observer;
    context = Observer().context;
  }
  // Runs without the lock, so the observer may call SetPollObserver. A call already under way can
  // still use the former observer and context after they have been replaced.
  if (observer) observer(context, operation, iteration);
}

}  // namespace kordq

void KorDQSustainabilityToolbox::SetPollObserver(PollObserver observer, void* context) {
  std::lock_guard<std::mutex> lock(kordq::Observer().mutex);
  kordq::Observer().observer = observer;
  kordq::Observer().context = context;
}

#include "KorFOpen.h"
#include "QelSysJSON.h"

namespace kordq {

// An empty file gives a successful code with haveBytes false and leaves bytes as it was, so
// callers need both results.
KorHRESULT ReadWholeFile(const KorUnicodeString& name, std::string& bytes, bool& haveBytes) {
  haveBytes = false;
  std::uint32_t handle = 0;
  KorHRESULT rc = KorFOpen(name, "r", handle);
  if (rc < 0) return rc;
  std::uint32_t size = 0;
  rc = KorFSize(handle, size);
  if (rc >= 0 && size > 0) {
    // One byte more than the size, as the readers expect room for a terminator.
    std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
    std::uint32_t read = 0;
    KorFRead(handle, buffer.data(), size, read);
    if (read > size) read = size;
    // Cuts off the terminator's extra byte and whatever a short read did not fill: for a size of
    // 10 the buffer has 11 bytes, and a read of 7 leaves 7.
    buffer.resize(read);
    bytes = std::move(buffer);
    haveBytes = true;
  }
  KorFClose(handle);
  return rc;
}

bool IsHttpUrl(std::string_view url) noexcept {
  const std::size_t colon = url.find(':');
  if (colon != 4 && colon != 5) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme == "http" || scheme == "https";
}

std::size_t PortColon(std::string_view url) noexcept {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t host = start;
  // A user part may hold a colon of its own, so the host starts behind the last '@' of the
  // authority.
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at != std::string_view::npos) host = start + at + 1;
  // The colons inside a bracketed IPv6 address are no port separators: only one directly after the
  // ']' counts, as in "[::1]:80".
  if (host < end && url[host] == '[') {
    const std::size_t close = url.find(']', host);
    if (close == std::string_view::npos || close >= end) return std::string_view::npos;  // no host end: no port
    return close + 1 < end && url[close + 1] == ':' ? close + 1 : std::string_view::npos;
  }
  const std::size_t colon = url.find(':', host);
  return colon < end ? colon : std::string_view::npos;
}

// The result says whether a URL was taken, while parseCode separately carries the parser's code.
// On false, url is left untouched.
bool FindControllerPreference(const std::string& text, KorUnicodeString& url, KorHRESULT& parseCode) {
  QelSysJSONTokenizer tokenizer;
  parseCode = QelSysJSON::Parse(tokenizer, text.c_str());
  const QelSysJSONToken preferences = tokenizer.FindMember("preferences", nullptr);
  if (preferences.GetType() != QelSysJSON_Array) return false;
  for (QelSysJSONTokenIterator it = preferences.Begin(); it != preferences.End(); ++it) {
    const QelSysJSONToken element = *it;
    if (element.GetType() != QelSysJSON_Object) continue;
    const QelSysJSONToken name = element.FindMember("name");
    if (name.GetType() != QelSysJSON_String) continue;
    if (std::string_view(name.GetRaw(), name.GetRawLength()) != "ZandorControllerURL") continue;
    const QelSysJSONToken value = element.FindMember("value");
    if (value.GetType() != QelSysJSON_String) continue;
    // The first string value decides: one that is no web address is no controller at all.
    if (!IsHttpUrl(std::string_view(value.GetRaw(), value.GetRawLength()))) {
      Trace("[E] ZandorControllerURL ignored: not an http or https URL");
      return false;
    }
    url.BuildFromUTF8(value.GetRaw(), value.GetRawLength());
    return true;
  }
  return false;
}

}  // namespace kordq
