#include "KorCancellation.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

KorCancellation::KorCancellation() noexcept {
  int fds[2];
  // Non-blocking: Cancel must never block, even if the pipe is full, and Reset drains it.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
}

KorCancellation::~KorCancellation() {
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

void KorCancellation::Cancel() noexcept {
  // Only async-signal-safe calls: a lock-free store, write() and errno kept as it was.
  cancelled_.store(true, std::memory_order_release);
  if (writeFd_ >= 0) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already wakes the waiters: a failed write changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(writeFd_, &byte, 1);
    errno = saved;
  }
}

bool KorCancellation::IsCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

bool KorCancellation::WaitFor(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + duration;
  bool stale = false;
  for (;;) {
    if (IsCancelled()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Whole milliseconds, rounded up, so a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (readFd_ < 0 || stale) {
      // Without a usable pipe: short sleeps that look at the flag in between.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      continue;
    }
    pollfd watch{readFd_, POLLIN, 0};
    const int timeout = left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
    // The byte stays in the pipe until Reset: every waiter sees it. A signal or a spurious
    // wake-up ends poll early, and the loop sleeps again for the rest.
    const int ready = ::poll(&watch, 1, timeout);
    // Readable without the flag: a Cancel that raced with Reset left its byte. Polling again
    // would spin, so this wait goes on in short sleeps.
    if (ready > 0 && !IsCancelled()) stale = true;
  }
}

void KorCancellation::Reset() {
  cancelled_.store(false, std::memory_order_release);
  if (readFd_ < 0) return;
  char buffer[64];
  while (::read(readFd_, buffer, sizeof buffer) > 0) {
  }
}
