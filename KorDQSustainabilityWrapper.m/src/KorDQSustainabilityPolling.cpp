/*
 * Paces polling operations and tells an observer about their iterations. A PollControl covers one
 * polling run: BeforeExchange checks cancellation and deadline, CountExchange follows the
 * failures, and Wait pauses for no longer than the deadline allows. The wait function and the
 * observer are process-wide, each guarded by its own mutex, which is held only while they are
 * copied or replaced.
 */
#include "internal/KorDQSustainabilityPolling.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "KorCancellation.h"

namespace kdq::internal {

namespace {

void RealWait(std::chrono::milliseconds duration) {
  // Sleeping towards a fixed point in time lets the loop resume after an early wake-up without
  // lengthening the wait.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

std::mutex& WaitMutex() {
  static std::mutex m;
  return m;
}
WaitFunction& CurrentWait() {
  static WaitFunction f;
  return f;
}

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

bool WaitFunction::IsCancelled(const KorCancellation* c) noexcept { return c && c->IsCancelled(); }

bool Wait(std::chrono::milliseconds duration, KorCancellation* cancellation) {
  WaitFunction replacement;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    replacement = CurrentWait();
  }
  // The replacement decides the result and gets the cancellation to deal with itself; it runs
  // unlocked, so it may install another function.
  if (replacement) return replacement(duration, cancellation);
  if (cancellation) return cancellation->WaitFor(duration);
  RealWait(duration);
  return false;
}

WaitFunction SetWaitFunction(WaitFunction replacement) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  WaitFunction previous = std::move(CurrentWait());
  CurrentWait() = std::move(replacement);
  return previous;
}

PollControl::PollControl(const KorDQSustainabilityPollPolicy& policy)
    : policy_(policy), start_(std::chrono::steady_clock::now()) {}

// A cancelled run reports KOR_E_CANCELLED even if its deadline has passed as well. Zero or a
// negative deadline switches the time limit off.
KorHRESULT PollControl::BeforeExchange() const {
  if (policy_.cancellation && policy_.cancellation->IsCancelled()) return KOR_E_CANCELLED;
  if (policy_.deadline > std::chrono::milliseconds::zero() &&
      std::chrono::steady_clock::now() >= start_ + policy_.deadline)
    return KOR_E_DEADLINE;
  return KOR_S_OK;
}

bool PollControl::CountExchange(bool failed) {
  // Only consecutive failures count: with a maximum of 2, failed, good, failed ends at 1 and does
  // not reach the limit.
  failures_ = failed ? failures_ + 1 : 0;
  return policy_.maxConsecutiveFailures > 0 && failures_ >= policy_.maxConsecutiveFailures;
}

void PollControl::Wait(std::chrono::milliseconds interval) const {
  std::chrono::milliseconds duration = interval;
  if (policy_.deadline > std::chrono::milliseconds::zero()) {
    // Rounded up, so that a last fraction of a millisecond is waited out instead of becoming a
    // zero wait just before the deadline. With 200 ms left, an interval of 500 ms becomes 200 ms.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(start_ + policy_.deadline - std::chrono::steady_clock::now());
    duration = std::max(std::chrono::milliseconds(0), std::min(duration, left));
  }
  // Whether it was cancelled is read by the next BeforeExchange.
  kdq::internal::Wait(duration, policy_.cancellation);
}

void SetPollObserver(KorDQSustainabilityToolbox::PollObserver observer, void* context) {
  std::lock_guard<std::mutex> lock(Observer().mutex);
  Observer().observer = observer;
  Observer().context = context;
}

void NotifyPoll(const char* operation, int iteration) {
  KorDQSustainabilityToolbox::PollObserver observer;
  void* context;
  {
    // One lock covers both reads, so the context is the one that was set with this observer.
    std::lock_guard<std::mutex> lock(Observer().mutex);
    observer = Observer().observer;
    context = Observer().context;
  }
  if (observer) observer(context, operation, iteration);
}

}  // namespace kdq::internal
