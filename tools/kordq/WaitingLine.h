// On a terminal, the line "kordq: waiting for HOST... N s" once an exchange has gone 2 s without
// an answer, counted up every second and cleared when the answer comes. It watches every
// exchange through the platform's exchange observer; a small ticker thread of its own writes the
// line, since the main thread is blocked in the exchange. Does nothing when standard error is
// not a terminal.
#ifndef KORDQ_WAITING_LINE_H
#define KORDQ_WAITING_LINE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kordq_cli {

class WaitingLine {
 public:
  explicit WaitingLine(bool terminal);
  ~WaitingLine();  // removes the observer and ends the ticker
  WaitingLine(const WaitingLine&) = delete;
  WaitingLine& operator=(const WaitingLine&) = delete;

  static constexpr std::chrono::seconds kAfter{2};

 private:
  void Start(const std::string& url);
  void End();
  void Tick();

  bool terminal_;
  const char* ellipsis_ = "...";  // "…" on a UTF-8 terminal
  int watcher_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool quit_ = false;
  bool waiting_ = false;
  bool shown_ = false;
  std::string host_;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace kordq_cli

#endif
