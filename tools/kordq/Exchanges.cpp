#include "Exchanges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "JsonWriter.h"
#include "RecordDirectory.h"
#include "TerminalText.h"

namespace kordq_cli {
namespace {

struct Watcher {
  int id;
  ExchangeCallback onStart, onEnd;
  ExchangeGate gate;
};

std::mutex watchersMutex;
std::vector<Watcher> watchers;
int nextId = 1;
std::atomic<bool> missed{false};

// Runs on the exchange's thread, inside the platform: nothing may leave it, and it allocates
// nothing itself (the watchers are called under the lock instead of from a copy of the list).
// A watcher that throws missed that exchange.
void Notify(bool start, const KorHttpExchangeReport& report) noexcept {
  std::lock_guard<std::mutex> lock(watchersMutex);
  for (const Watcher& w : watchers) {
    const ExchangeCallback& call = start ? w.onStart : w.onEnd;
    if (!call) continue;
    try {
      call(report);
    } catch (...) {
      missed.store(true);
    }
  }
}

// The first gate that refuses names why; a gate that throws refuses nothing.
std::string Refusal(const KorHttpExchangeReport& report) noexcept {
  std::lock_guard<std::mutex> lock(watchersMutex);
  for (const Watcher& w : watchers) {
    if (!w.gate) continue;
    try {
      std::string why = w.gate(report);
      if (!why.empty()) return why;
    } catch (...) {
    }
  }
  return {};
}

void Install() {
  KorHttpSetExchangeObserver({[](const KorHttpExchangeReport& r) { Notify(true, r); },
                              [](const KorHttpExchangeReport& r) { Notify(false, r); }});
  KorHttpSetExchangeGate([](const KorHttpExchangeReport& r) { return Refusal(r); });
}

// Writes `text` as the new file `name` of the directory open as `dirFd`, whole or not at all: a
// file that could not be written whole is removed, so that no cut or empty record is ever left to
// replay. False with errno set when it failed.
bool WriteFile(int dirFd, const char* name, const std::string& text) {
  // A new file only, never through a link.
  const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  ::unlinkat(dirFd, name, 0);
  errno = error;
  return false;
}

std::atomic<bool> recordFailed{false};

struct Recorder {
  int dirFd = -1;
  std::string dir;  // as a line shows it
  std::function<std::string(std::string_view)> mask;
  std::mutex mutex;
  int count = 0;

  void Record(const KorHttpExchangeReport& r) {
    // After a failed record the directory holds the exchanges before it only: a replay of it
    // with a gap would answer the wrong requests.
    if (recordFailed.load()) return;
    try {
      Write(r);
    } catch (const std::bad_alloc&) {
      Failed(ENOMEM);
    }
  }

  void Failed(int error) {
    if (recordFailed.exchange(true)) return;
    // No allocation: the failure may be the lack of memory.
    std::fprintf(stderr,
                 "kordq: cannot write the record %s/%06d.json: %s; no part of it is kept, and nothing after it is "
                 "recorded\n",
                 dir.c_str(), count, std::strerror(error));
  }

  void Write(const KorHttpExchangeReport& r) {
    std::string text;
    JsonWriter json(text);
    json.BeginObject().Key("method").String(r.get ? "GET" : "POST").Key("url").String(mask(r.url));
    json.Key("headers").BeginArray();
    for (const std::string& line : r.headerLines) json.String(mask(line));
    json.EndArray().Key("body");
    if (r.hasBody) {
      json.String(mask(r.body));
    } else {
      json.Null();
    }
    json.Key("code")
        .Number(static_cast<long long>(r.code))
        .Key("status")
        .Number(static_cast<long long>(r.status))
        .Key("statusLine")
        .String(mask(r.statusLine))
        .Key("responseHeaders")
        .String(mask(r.responseHeaders))
        .Key("answer")
        .String(mask(r.answer))
        .Key("cause")
        .String(mask(r.cause))
        .Key("elapsedMs")
        .Number(static_cast<double>(r.elapsed.count()) / 1000.0)
        .EndObject();
    text += '\n';
    std::lock_guard<std::mutex> lock(mutex);
    char name[32];
    std::snprintf(name, sizeof name, "%06d.json", ++count);
    if (!WriteFile(dirFd, name, text)) Failed(errno);
  }
};

}  // namespace

bool RecordFailed() { return recordFailed.load(); }

bool ExchangeMissed() { return missed.load(); }

int AddExchangeWatcher(ExchangeCallback onStart, ExchangeCallback onEnd) {
  std::lock_guard<std::mutex> lock(watchersMutex);
  if (watchers.empty()) Install();
  watchers.push_back({nextId, std::move(onStart), std::move(onEnd), nullptr});
  return nextId++;
}

int AddExchangeGate(ExchangeGate gate) {
  std::lock_guard<std::mutex> lock(watchersMutex);
  if (watchers.empty()) Install();
  watchers.push_back({nextId, nullptr, nullptr, std::move(gate)});
  return nextId++;
}

void RemoveExchangeWatcher(int id) {
  std::lock_guard<std::mutex> lock(watchersMutex);
  for (auto it = watchers.begin(); it != watchers.end(); ++it) {
    if (it->id == id) {
      watchers.erase(it);
      break;
    }
  }
  if (watchers.empty()) {
    KorHttpSetExchangeObserver({});
    KorHttpSetExchangeGate(nullptr);
  }
}

bool StartRecording(const std::string& dir, const std::string& sessionText,
                    std::function<std::string(std::string_view)> mask, std::string& error) {
  const int dirFd = OpenRecordDirectory(dir, error);
  if (dirFd < 0) return false;
  if (!WriteFile(dirFd, "session.json", mask(sessionText))) {
    error = "cannot write the record " + EscapeControls(dir) + "/session.json: " + std::strerror(errno);
    ::close(dirFd);
    return false;
  }
  // Lives as long as the process: exchanges may end until the very end of main.
  static Recorder* recorder = nullptr;
  recorder = new Recorder();
  recorder->dirFd = dirFd;
  recorder->dir = EscapeControls(dir);
  recorder->mask = std::move(mask);
  AddExchangeWatcher(nullptr, [](const KorHttpExchangeReport& r) { recorder->Record(r); });
  return true;
}

}  // namespace kordq_cli
