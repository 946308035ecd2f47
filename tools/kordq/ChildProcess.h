// The one way kordq starts a program of its own (the demo's kpi-sim): with fork and exec, its
// standard input from /dev/null and its standard output on a pipe read line by line. The child
// asks, before it runs the program, to be sent SIGTERM when kordq dies however it dies (SIGKILL
// included): posix_spawn cannot, since only code of our own can run between fork and exec. The
// stop handlers know it too (SetChildToStop), and Stop or the destructor end it by its id.
#ifndef KORDQ_CHILD_PROCESS_H
#define KORDQ_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kordq_cli {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Read { Line, TimedOut, Ended };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(std::chrono::seconds(8)); }

  // `argv[0]` is the program's path.
  bool Start(const std::vector<std::string>& argv, std::string& error);
  // The next line of its standard output (without the line feed), waiting until `deadline` at most.
  Read ReadLine(std::string& line, Clock::time_point deadline);
  // SIGTERM, then SIGKILL once `grace` has passed; reaped either way.
  void Stop(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace kordq_cli

#endif
