// Internal helpers shared by the library's classes: trace lines, credential masks, the one
// HTTP exchange sequence and the one polling wait.
#ifndef KorDQSustainabilityInternal_h
#define KorDQSustainabilityInternal_h

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "KorAsyncHttpRequest.h"
#include "KorDQSustainabilityPollPolicy.h"
#include "KorDQSustainabilityTrace.h"
#include "KorResultCodes.h"
#include "KorUnicodeString.h"

class KorDQSustainabilityAsyncTaskCB;
class KorCancellation;

namespace kordq {

inline std::string_view ToView(const char* s) { return s ? std::string_view(s) : std::string_view(); }
inline std::string_view ToView(std::string_view s) { return s; }
inline std::string_view ToView(const std::string& s) { return s; }
inline std::string_view ToView(const KorUnicodeString& s) { return s.Utf8(); }

// Writes one trace line made of the parts, only when the channel is on (no text is built
// otherwise).
template <class... Parts>
void Trace(const Parts&... parts) {
  if (!KorDQSustainabilityTrace.IsActive()) return;
  std::string line;
  (line.append(std::string_view(ToView(parts))), ...);
  KorDQSustainabilityTrace.TraPutLN(line);
}

// What stands in the trace for a credential: it shows neither the value nor its length.
inline constexpr const char* kMask = "********";

// A form body with the value of every credential field ("ticketTavrel") masked.
std::string MaskCredentials(std::string_view body);

// The exchange sequence of the platform's task service: make a request from `params`, create
// the task with `callback`, release the library's reference on the request, start the task
// and wait. Returns 1 when the task ran, else the platform's negative code. With
// `reportFailures`, a failed platform call is reported to the assertion hook with the given
// source position.
KorHRESULT RunExchange(const KorAsyncHttpRequest::Params& params, KorDQSustainabilityAsyncTaskCB* callback,
                       bool reportFailures, const char* file, int line);

// A replacement of the polling wait. It is given the cancellation of the call (or null) and
// returns true when the wait ended because of it. A replacement that only takes the duration
// is adapted: it reports the cancellation's state once it returns.
class WaitFunction {
 public:
  using Signature = bool(std::chrono::milliseconds, KorCancellation*);
  WaitFunction() = default;
  WaitFunction(std::nullptr_t) {}
  template <class F>
    requires std::is_invocable_r_v<bool, F&, std::chrono::milliseconds, KorCancellation*>
  WaitFunction(F f) : f_(std::move(f)) {}
  template <class F>
    requires(!std::is_invocable_v<F&, std::chrono::milliseconds, KorCancellation*> &&
             std::is_invocable_v<F&, std::chrono::milliseconds>)
  WaitFunction(F f)
      : f_([g = std::move(f)](std::chrono::milliseconds d, KorCancellation* c) mutable {
          g(d);
          return IsCancelled(c);
        }) {}

  explicit operator bool() const noexcept { return static_cast<bool>(f_); }
  bool operator()(std::chrono::milliseconds d, KorCancellation* c) const { return f_(d, c); }

 private:
  static bool IsCancelled(const KorCancellation* c) noexcept;
  std::function<Signature> f_;
};

// The polling wait: blocks until a deadline on the steady clock, sleeping again when woken
// early, and ends at once when `cancellation` is triggered (true then). Tests replace it
// (SetWaitFunction) to record the waits instead of sleeping.
bool Wait(std::chrono::milliseconds duration, KorCancellation* cancellation = nullptr);
WaitFunction SetWaitFunction(WaitFunction replacement);  // returns the previous one; empty restores the real wait

// A host's poll policy applied to one call, from its start.
class PollControl {
 public:
  explicit PollControl(const KorDQSustainabilityPollPolicy& policy);
  // KOR_E_CANCELLED or KOR_E_DEADLINE when no further exchange may start, else 0.
  KorHRESULT BeforeExchange() const;
  // Counts one exchange; true once the limit of consecutive failures is reached.
  bool CountExchange(bool failed);
  // The polling wait, cut to what is left before the deadline; ends at once when cancelled.
  void Wait(std::chrono::milliseconds interval) const;

 private:
  KorDQSustainabilityPollPolicy policy_;
  std::chrono::steady_clock::time_point start_;
  int failures_ = 0;
};

// Tells the host's poll observer (KorDQSustainabilityToolbox::SetPollObserver) about an iteration.
void NotifyPoll(const char* operation, int iteration);

}  // namespace kordq


#include <cstdint>

namespace kordq {

// Reads a whole file through the platform's file functions (a name may be a server URL).
// Returns the open code when it is negative, else the size code; `bytes` receives the bytes
// read when the size code is not negative and the size is not 0, and `haveBytes` says so.
KorHRESULT ReadWholeFile(const KorUnicodeString& name, std::string& bytes, bool& haveBytes);

// The value of the first element named exactly "ZandorControllerURL" with a string value in
// the top-level "preferences" array of an administration-preferences text: its raw text,
// escapes kept. False when there is none, or when that value is not an http(s) URL (it
// comes from a server, so it must not name a local file); that refusal is traced.
// `parseCode` receives the tokenizer's code.
bool FindControllerPreference(const std::string& text, KorUnicodeString& url, KorHRESULT& parseCode);

// Whether `url` begins with the scheme "http" or "https" (any case) and its colon. URLs
// chosen by a server must pass this before the library reads from or sends to them.
bool IsHttpUrl(std::string_view url) noexcept;

// Byte position of the colon that starts the port of `url`, or npos when it names none. The
// authority runs from after "://" (or from the start when there is no scheme) to the first
// "/", "?" or "#"; user information before an "@" is skipped; a host in brackets (an IPv6
// literal) ends at "]", and only a colon right after it starts a port.
std::size_t PortColon(std::string_view url) noexcept;

}  // namespace kordq

#define KORDQ_REPORT_FAILURE() __OmyAssertionFailed(__FILE__, __LINE__)

#endif
