/*
 * Starts one program with its standard output on a pipe, hands that output back a line at a time,
 * and ends the program on request. Start sets the process id and the pipe's read end, ReadLine
 * works on that end and on the bytes kept in buffer_, and Stop closes the one and reaps the other.
 * The stop handlers hold the same id, so SetChildToStop has to change in step with pid_.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals, not only <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Signals.h"

namespace kordq_cli {

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string& error) {
  if (argv.empty()) {
    error = "nothing to start";
    return false;
  }
  int fds[2];
  // Close-on-exec keeps these descriptors out of the started program; the copies dup2 puts on 0
  // and 1 do not inherit the flag, so they stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) {
    error = std::string("cannot open /dev/null: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) ::_exit(127);
    // The parent may have died before the request took effect: then no signal would come.
    if (::getppid() != parent) ::_exit(127);
    if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(127);
    ::execve(pointers[0], pointers.data(), environ);
    ::_exit(127);
  }
  // Saved first, since the closes below may change errno. The parent's write end has to go too, or
  // ReadLine would never see the end of the output.
  const int forkErrno = errno;
  ::close(devNull);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    error = "cannot start " + argv[0] + ": " + std::strerror(forkErrno);
    return false;
  }
  pid_ = pid;
  SetChildToStop(pid_);
  out_ = fds[0];
  return true;
}

ChildProcess::Read ChildProcess::ReadLine(std::string& line, Clock::time_point deadline) {
  for (;;) {
    // One read may bring several lines, so buffered ones are handed out first, even past the
    // deadline.
    const std::size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return Read::Line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Read::TimedOut;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready <= 0) continue;  // interrupted, or the deadline check above ends the wait
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // At the end of the output, an unfinished last line stays in buffer_ and is not returned.
    if (n <= 0) return Read::Ended;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Cleared before the child is reaped: after that the system may give its id to another process.
  SetChildToStop(-1);
  const auto deadline = Clock::now() + grace;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

}  // namespace kordq_cli
