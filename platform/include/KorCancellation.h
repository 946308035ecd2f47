// KorCancellation: a cancellation that one thread (or a signal handler) triggers and others
// observe, and a wait that ends at once when it is triggered.
//
// Cancel is async-signal-safe: it sets an atomic flag and writes one byte to a pipe that
// waiters watch, nothing else. The flag stays set until Reset, so every wait that starts
// afterwards returns at once too. WaitFor measures on the steady clock and sleeps again
// when woken early. Any number of threads may wait at once; Reset must not race with a wait
// that should observe the cancellation. Not copyable.
//
//   KorCancellation stop;                  // e.g. a global the SIGINT handler cancels
//   policy.cancellation = &stop;           // see KorDQSustainabilityPollPolicy
//   if (stop.WaitFor(std::chrono::seconds(5))) return cancelled;
#ifndef KorCancellation_h
#define KorCancellation_h

#include <atomic>
#include <chrono>

#include "KorPlatformExport.h"

class KOR_PLATFORM_API KorCancellation {
 public:
  KorCancellation() noexcept;
  ~KorCancellation();
  KorCancellation(const KorCancellation&) = delete;
  KorCancellation& operator=(const KorCancellation&) = delete;

  // Triggers the cancellation; wakes every wait. Safe in a signal handler.
  void Cancel() noexcept;
  bool IsCancelled() const noexcept;
  // True at once when cancelled (before or during the wait), false once `duration` has
  // passed on the steady clock. A duration of 0 or less only tells whether it is cancelled.
  bool WaitFor(std::chrono::milliseconds duration);
  // Clears the cancellation for a new use.
  void Reset();

 private:
  static_assert(std::atomic<bool>::is_always_lock_free, "Cancel must stay async-signal-safe");
  std::atomic<bool> cancelled_{false};
  int readFd_ = -1;  // the pipe's read end, readable once cancelled; -1 when no pipe could be made
  int writeFd_ = -1;
};

#endif
