// Assertion and fatal-error reports. Nothing here allocates or throws once the sink exists (and
// the sink takes no memory from the heap): a report is made on the way out of a failure, memory
// shortage included, and must not add one of its own.
#include "KorAssert.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "KorCoreInternal.h"

namespace {

// One line in a buffer on the stack and one write, so reports from several threads do not
// interleave. A line past the buffer is cut, its end kept.
class Line {
 public:
  Line(const char* what, const char* file, int line, const char* check) noexcept {
    int n = file ? std::snprintf(text_, sizeof text_, "%s at %s:%d", what, file, line)
                 : std::snprintf(text_, sizeof text_, "%s", what);
    if (n < 0) n = 0;
    length_ = static_cast<std::size_t>(n) < sizeof text_ ? static_cast<std::size_t>(n) : sizeof text_ - 1;
    if (check && *check) Append(": ", check);
    if (length_ >= sizeof text_ - 1) length_ = sizeof text_ - 2;
    text_[length_++] = '\n';
  }
  void Write() const noexcept {
    std::fwrite(text_, 1, length_, stderr);
    std::fflush(stderr);
  }

 private:
  void Append(const char* a, const char* b) noexcept {
    const int n = std::snprintf(text_ + length_, sizeof text_ - length_, "%s%s", a, b);
    if (n > 0)
      length_ += static_cast<std::size_t>(n) < sizeof text_ - length_ ? static_cast<std::size_t>(n)
                                                                      : sizeof text_ - length_ - 1;
  }

  char text_[1024];
  std::size_t length_ = 0;
};

}  // namespace

void __OmyAssertionFailed(const char* file, int line, const char* check) noexcept {
  KorCoreAssertionSink& sink = KorCoreAssertionSinkState();
  try {
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (sink.recording) {
      sink.records.push_back({file ? file : "", line, check ? check : ""});
      return;
    }
    if (!sink.shown) return;
    Line("assertion failed", file ? file : "?", line, check).Write();
  } catch (...) {
    // No memory for the record, or the lock refused: the report is lost, the caller goes on.
  }
}

void KorShowAssertionReports(bool shown) noexcept {
  KorCoreAssertionSink& sink = KorCoreAssertionSinkState();
  try {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.shown = shown;
  } catch (...) {
    // Only a refused lock throws; the setting stays as it was.
  }
}

void KorFatalErrorSimple(const char* text, const char* file, int line) noexcept {
  Line("fatal error", file, line, text ? text : "").Write();
  std::abort();
}

KorCoreAssertionSink& KorCoreAssertionSinkState() noexcept {
  // Never destroyed, and not on the heap: its first use may come when memory has run out.
  alignas(KorCoreAssertionSink) static unsigned char storage[sizeof(KorCoreAssertionSink)];
  static auto* s = new (storage) KorCoreAssertionSink;
  return *s;
}
