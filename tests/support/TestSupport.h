// TestSupport: the fixture base of tests that use the platform, and the child processes of the
// tests that run the built programs.
//
// SetUp clears every recorder and injection of the platform's testing API and starts
// capturing trace lines and recording assertion reports; TearDown checks that the test left
// no component and no sharable alive, and forgets the session.
//
//   class ConnectorTest : public PlatformTest {};
//   TEST_F(ConnectorTest, ...) { ... }
#ifndef TestSupport_h
#define TestSupport_h

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A program run by a test (kordq, kpi-sim), started with posix_spawn: standard input from
// /dev/null, standard output on a pipe or on a pseudo-terminal, standard error on a pipe, on a
// pseudo-terminal, or left to the test's own. What it writes is read into `out` and `err`. A process still running when
// the object goes is killed (with its group, when it has one) and reaped, so no test leaves one
// behind; every wait is bounded.
//
//   TestProcess kordq;
//   ASSERT_TRUE(kordq.Start({{"/path/kordq", "--help"}}, error)) << error;
//   const std::optional<int> status = kordq.Wait(std::chrono::seconds(10));
class TestProcess {
 public:
  enum class Stream { Pipe, Terminal, Inherited };
  struct Options {
    std::vector<std::string> argv;
    std::optional<std::vector<std::string>> env;  // the whole environment; none: this process's
    std::string cwd;                              // empty: this process's
    bool ownGroup = false;                        // a process group of its own: Kill reaches its children
    Stream err = Stream::Pipe;
    // Pipe or Terminal; a terminal for standard output is raw (no newline translation), so
    // that `out` holds the bytes as written.
    Stream out = Stream::Pipe;
  };

  TestProcess() = default;
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  ~TestProcess();

  bool Start(const Options& options, std::string& error);
  bool Started() const { return pid_ > 0 || ended_; }
  pid_t Pid() const { return pid_; }

  // Reads both streams until `done` holds (true), both have ended (true, whatever `done` says),
  // or the time is up (false).
  bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Until both streams end or the time is up; false for the latter.
  bool ReadToEnd(std::chrono::milliseconds timeout) {
    return ReadUntil([] { return false; }, timeout);
  }
  // Nobody reads standard output any more, as with `kordq demo | head -3`.
  void CloseOutput();

  // The exit status (128 + the signal when killed) once it has ended, reading its streams
  // meanwhile; nothing when it did not end in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool ExitedNormally() const { return exitedNormally_; }
  // Sends `signal` to the process, or to its group when it has one.
  void Kill(int signal);
  // SIGTERM, then SIGKILL if it has not ended within `grace`; reaped either way.
  void Stop(std::chrono::milliseconds grace);

  std::string out, err;

 private:
  void ReadReady(const pollfd (&fds)[2]);
  void ReadWhatIsWritten();

  pid_t pid_ = -1;
  bool ownGroup_ = false;
  bool ended_ = false;
  bool exitedNormally_ = false;
  int out_ = -1, err_ = -1;
};

// `text` with one to three random edits for differential tests: a byte replaced or inserted
// from `alphabet`, up to three bytes erased, or a piece of up to eight bytes repeated in place.
// The same `rng` state gives the same edits, so a failing input can be reproduced.
std::string MutatedText(std::string text, const std::string& alphabet, std::mt19937& rng);

#endif
