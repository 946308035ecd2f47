#include "WaitingLine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Exchanges.h"
#include "KorGetEnv.h"
#include "KorHttpDiagnostics.h"
#include "Signals.h"
#include "TerminalText.h"

namespace kordq_cli {
namespace {

void WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// "http://host:port/path?query" -> "host:port"; the rest of a URL may carry credentials.
std::string HostOf(const std::string& url) {
  std::size_t begin = url.find("://");
  begin = begin == std::string::npos ? 0 : begin + 3;
  const std::size_t end = url.find_first_of("/?#", begin);
  std::string host = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  const std::size_t at = host.rfind('@');  // user:password@host
  if (at != std::string::npos) host.erase(0, at + 1);
  return EscapeControls(host);
}

// What the terminal shows characters in, as the C library would take it: the first of LC_ALL,
// LC_CTYPE and LANG that is set. Under "C" or "POSIX" (or none) a UTF-8 ellipsis is mojibake.
bool Utf8Terminal() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = KorGetEnv(name);
    if (!value || !*value) continue;
    std::string lower(value);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace

WaitingLine::WaitingLine(bool terminal) : terminal_(terminal) {
  if (!terminal_) return;
  ellipsis_ = Utf8Terminal() ? "\u2026" : "...";
  ticker_ = std::thread([this] { Tick(); });
  watcher_ = AddExchangeWatcher([this](const KorHttpExchangeReport& r) { Start(r.url); },
                                [this](const KorHttpExchangeReport&) { End(); });
}

WaitingLine::~WaitingLine() {
  if (!terminal_) return;
  RemoveExchangeWatcher(watcher_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

void WaitingLine::Start(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = true;
    host_ = HostOf(url);
    since_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void WaitingLine::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = false;
  if (shown_) {
    WriteAll("\r\033[K");
    shown_ = false;
    SetProgressLineShown(false);
  }
}

void WaitingLine::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!waiting_) {
      wake_.wait(lock, [this] { return quit_ || waiting_; });
      continue;
    }
    const auto waited = std::chrono::steady_clock::now() - since_;
    if (waited >= kAfter) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
      SetProgressLineShown(true);  // before the line, so that a stop right after it clears it
      WriteAll("\rkordq: waiting for " + host_ + ellipsis_ + " " + std::to_string(seconds) + " s\033[K");
      shown_ = true;
    }
    // Next whole second of waiting (the first at 2 s).
    const auto next =
        since_ + std::max<std::chrono::steady_clock::duration>(
                     kAfter, std::chrono::duration_cast<std::chrono::seconds>(waited) + std::chrono::seconds(1));
    const auto started = since_;
    wake_.wait_until(lock, next, [&] { return quit_ || !waiting_ || since_ != started; });
  }
}

}  // namespace kordq_cli
