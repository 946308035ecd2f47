// The polling of the library's recurrent calls: the one polling wait (replaceable by tests),
// a host's poll policy applied to one call, and the host's poll observer. What each loop sends,
// waits and stops on is its schedule (KorDQSustainabilitySchedules.h).
#ifndef KorDQSustainabilityPolling_h
#define KorDQSustainabilityPolling_h

#include <chrono>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "KorDQSustainabilityPollPolicy.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorResultCodes.h"

class KorCancellation;

namespace kdq::internal {

// A replacement of the polling wait. It is given the cancellation of the call (or null) and
// returns true when the wait ended because of it. A replacement that only takes the duration
// is adapted: it reports the cancellation's state once it returns.
class WaitFunction {
 public:
  using Signature = bool(std::chrono::milliseconds, KorCancellation*);
  WaitFunction() = default;
  WaitFunction(std::nullptr_t) {}
  template <class F>
  requires std::is_invocable_r_v<bool, F&, std::chrono::milliseconds, KorCancellation*> WaitFunction(F f)
      : f_(std::move(f)) {}
  template <class F>
  requires(!std::is_invocable_v<F&, std::chrono::milliseconds, KorCancellation*> &&
           std::is_invocable_v<F&, std::chrono::milliseconds>) WaitFunction(F f)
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

// The host's poll observer (KorDQSustainabilityToolbox::SetPollObserver): stored, and told
// about an iteration.
void SetPollObserver(KorDQSustainabilityToolbox::PollObserver observer, void* context);
void NotifyPoll(const char* operation, int iteration);

}  // namespace kdq::internal

#endif
