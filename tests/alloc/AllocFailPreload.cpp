// An LD_PRELOAD interposer that fails one allocation of a process, in the manner of libcurl's
// torture tests: the N-th call of malloc, calloc or realloc, counted over every thread and every
// library of the process (libcurl, OpenSSL and glibc included), returns null with ENOMEM, once.
//
//   KORDQ_ALLOC_FAIL_AT=N      fail the N-th allocation (1 is the first); unset or 0: none fails
//   KORDQ_ALLOC_COUNT_FILE=F   write the number of allocations made to F when the process ends,
//                              and a second line "failed" when the one to fail was reached
//
// A process that wants to count only a stretch of its own work (the library driver) calls
// KorAllocSweepStart(N) before it, which restarts the count and arms the N-th allocation from
// there, and KorAllocSweepStop() after it, which disarms and returns the count. It finds both with
// dlsym, so it still runs without the interposer.
//
// Nothing here allocates: the real functions are glibc's own entry points, and the count file is
// written with open and write.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern char** environ;

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

std::atomic<long long> made{0};
std::atomic<long long> failAt{0};  // 0: nothing fails
std::atomic<bool> reached{false};

long long Parse(const char* text) {
  long long n = 0;
  if (!text) return 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = n * 10 + (*text - '0');
  return *text == '\0' ? n : 0;
}

// The setting is read at the first allocation that finds the environment in place, not in a
// constructor: the libraries loaded before this one allocate in their own constructors, and
// those allocations must be counted and failed too.
std::atomic<bool> settingRead{false};

void ReadSetting() {
  if (!environ) return;
  failAt.store(Parse(getenv("KORDQ_ALLOC_FAIL_AT")), std::memory_order_relaxed);
  settingRead.store(true, std::memory_order_release);
}

// Whether this allocation is the one to fail.
bool Fails() {
  if (!settingRead.load(std::memory_order_acquire)) ReadSetting();
  const long long n = made.fetch_add(1, std::memory_order_relaxed) + 1;
  const long long at = failAt.load(std::memory_order_relaxed);
  if (at == 0 || n != at) return false;
  reached.store(true, std::memory_order_relaxed);
  errno = ENOMEM;
  return true;
}

void WriteNumber(int fd, long long n) {
  char text[24];
  int i = sizeof text;
  text[--i] = '\n';
  do {
    text[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && i > 0);
  (void)!write(fd, text + i, sizeof text - static_cast<unsigned>(i));
}

__attribute__((destructor)) void Report() {
  const char* path = getenv("KORDQ_ALLOC_COUNT_FILE");
  if (!path || !*path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteNumber(fd, made.load());
  if (reached.load()) (void)!write(fd, "failed\n", 7);
  close(fd);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  return Fails() ? nullptr : __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  return Fails() ? nullptr : __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
  return Fails() ? nullptr : __libc_realloc(block, size);
}

__attribute__((visibility("default"))) void KorAllocSweepStart(long long n) {
  settingRead.store(true);
  reached.store(false);
  made.store(0);
  failAt.store(n);
}

__attribute__((visibility("default"))) long long KorAllocSweepStop() {
  failAt.store(0);
  return made.load();
}

__attribute__((visibility("default"))) bool KorAllocSweepReached() { return reached.load(); }
}
