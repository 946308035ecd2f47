/*
 * Resets and checks the platform's testing state around a test, runs child processes with captured
 * output, and mutates strings at random. For a child, Start wires the streams and spawns it,
 * ReadUntil polls both streams and passes them to ReadReady, and Wait alternates between checking
 * for the end and reading. A pid_ above zero means a child that has not been reaped, and a stream
 * descriptor of -1 means closed or not captured; the other methods rely on both.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KorPlatformTesting.h"

extern char** environ;

void PlatformTest::SetUp() {
  KorPlatformTesting::Reset();
  // Redundant after Reset, but it links the HTTP part of the testing API into every test:
  // without it Reset would reach only the empty default of that part's reset.
  KorPlatformTesting::ClearSentRequests();
  KorPlatformTesting::CaptureTrace(true);
  KorPlatformTesting::RecordAssertions(true);
}

void PlatformTest::TearDown() {
  EXPECT_EQ(KorPlatformTesting::LiveComponents(), 0) << "components left alive by the test";
  EXPECT_EQ(KorPlatformTesting::LiveSharables(), 0) << "sharables left alive by the test";
  KorPlatformTesting::ClearSession();
}

namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow the strings' own storage, so texts must outlive the result unchanged. The
// closing null marks the end of argv and envp for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TestProcess::~TestProcess() {
  if (pid_ > 0) {
    Kill(SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseFd(out_);
  CloseFd(err_);
}

bool TestProcess::Start(const Options& options, std::string& error) {
  if (options.argv.empty()) {
    error = "nothing to run";
    return false;
  }
  int outPipe[2];
  if (options.out == Stream::Terminal) {
    termios raw{};
    ::cfmakeraw(&raw);
    // openpty gives the controlling side first and the terminal side second, matching the read and
    // write ends of pipe2, so the code below treats both cases alike.
    if (::openpty(&outPipe[0], &outPipe[1], nullptr, &raw, nullptr) != 0) {
      error = std::string("openpty: ") + std::strerror(errno);
      return false;
    }
    ::fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  int errRead = -1, errWrite = -1;
  if (options.err == Stream::Terminal) {
    if (::openpty(&errRead, &errWrite, nullptr, nullptr, nullptr) != 0) {
      error = std::string("openpty: ") + std::strerror(errno);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return false;
    }
    ::fcntl(errRead, F_SETFD, FD_CLOEXEC);
    ::fcntl(errWrite, F_SETFD, FD_CLOEXEC);
  } else if (options.err == Stream::Pipe) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return false;
    }
    errRead = errPipe[0];
    errWrite = errPipe[1];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on the copy, so the child keeps its standard streams while the
  // originals, which carry the flag, vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  if (errWrite >= 0) posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which is why Kill can address the group as
    // -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = options.env ? *options.env : std::vector<std::string>();
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  const int rc =
      ::posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  // The parent must drop its copies of the write ends: while one is open, reading would not reach
  // the end of the stream.
  if (errWrite >= 0) ::close(errWrite);
  out_ = outPipe[0];
  err_ = errRead;
  // posix_spawn returns the error number instead of setting errno. pid_ goes back to -1 because
  // its value is unspecified after a failure, and Started, Kill and the destructor go by it.
  if (rc != 0) {
    pid_ = -1;
    CloseFd(out_);
    CloseFd(err_);
    error = "cannot start " + args[0] + ": " + std::strerror(rc);
    return false;
  }
  ownGroup_ = options.ownGroup;
  return true;
}

bool TestProcess::ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (out_ < 0 && err_ < 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // poll skips negative descriptors, so a closed stream needs no special case. The 100 ms cap
    // has done asked again even when nothing arrives.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) ReadReady(fds);
  }
  return true;
}

void TestProcess::ReadReady(const pollfd (&fds)[2]) {
  int* const streams[2] = {&out_, &err_};
  std::string* const sinks[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    // A hangup can come without POLLIN, and it takes a read giving 0 or an error to close the
    // stream. If it were ignored, poll would return at once on each round.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char chunk[8192];
    const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
    if (n > 0) {
      sinks[i]->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(*streams[i]);  // its end (a terminal whose other side closed gives EIO)
    }
  }
}

void TestProcess::ReadWhatIsWritten() {
  // Bounded: a process it started may go on writing; a pipe holds far less than this many reads.
  for (int reads = 0; reads < 1024 && (out_ >= 0 || err_ >= 0); ++reads) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ReadReady(fds);
  }
}

void TestProcess::CloseOutput() { CloseFd(out_); }

std::optional<int> TestProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the number may go to another process, so pid_ is cleared and later Kill or
      // Stop calls do nothing. ended_ keeps Started true.
      pid_ = -1;
      ended_ = true;
      exitedNormally_ = WIFEXITED(status);
      // What it wrote just before it ended is still in the pipes; read it without waiting for
      // their end, which a process it started may hold off.
      ReadWhatIsWritten();
      // An exit with status 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
      // ExitedNormally tells that from a program that exits with 137 itself.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Reading keeps a talkative process from blocking on a full pipe.
    if (out_ >= 0 || err_ >= 0) {
      ReadUntil([] { return false; }, std::chrono::milliseconds(5));
    } else {
      ::usleep(5000);
    }
  }
}

void TestProcess::Kill(int signal) {
  if (pid_ > 0) ::kill(ownGroup_ ? -pid_ : pid_, signal);
}

// SIGTERM goes to the process alone, while the later SIGKILL goes through Kill and so reaches the
// whole group if there is one.
void TestProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (Wait(grace)) return;
  Kill(SIGKILL);
  Wait(std::chrono::seconds(30));
}

std::string MutatedText(std::string text, const std::string& alphabet, std::mt19937& rng) {
  // The C++ standard fixes the output of mt19937 but not that of the library distributions, so the
  // plain remainder makes the edits repeatable across libraries. n must not be zero: alphabet may
  // not be empty, and the loop below ends early once an erase has emptied the text.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = pick(text.size());
    switch (pick(4)) {
      case 0:
        text[at] = alphabet[pick(alphabet.size())];
        break;
      case 1:
        text.insert(at, 1, alphabet[pick(alphabet.size())]);
        break;
      case 2:
        text.erase(at, 1 + pick(3));
        break;
      default:
        // substr and erase stop at the end of the text, so the lengths need no clamping. For abcd
        // with at 1 and a length of 2, bc goes in before the b and gives abcbcd.
        text.insert(at, text.substr(at, 1 + pick(8)));
        break;
    }
  }
  return text;
}
