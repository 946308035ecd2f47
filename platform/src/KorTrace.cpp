// KorTrace: trace channels. One process-wide lock keeps lines whole when several channels or
// threads write at once.
#include "KorTrace.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

#include "KorCoreHooks.h"

namespace {

struct TraceSink {
  std::mutex mutex;
  std::atomic<bool> capturing{false};
  std::vector<std::string> captured;
};

// Never destroyed: channels are written from static destructors of other libraries.
TraceSink& Sink() {
  static TraceSink* s = new TraceSink;
  return *s;
}

bool IsStdout(const std::string& output) {
  return output.size() == 6 && strncasecmp(output.c_str(), "STDOUT", 6) == 0;
}

}  // namespace

KorTrace::KorTrace(const char* name, const char* description, KorTraMode mode, const char* output, int bufferSize)
    : name_(name ? name : ""),
      description_(description ? description : ""),
      output_(output ? output : "STDERR"),
      mode_(mode),
      bufferSize_(bufferSize) {}

KorTrace::~KorTrace() = default;

void KorTrace::TraPutLN(const char* line) const { TraPutLN(std::string_view(line ? line : "")); }

void KorTrace::TraPutLN(std::string_view line) const {
  if (!IsActive()) return;
  std::string text;
  if (bufferSize_ > 0 && line.size() > static_cast<std::size_t>(bufferSize_)) {
    // Cut to bufferSize bytes in all, "..." included, without splitting a UTF-8 sequence.
    std::size_t keep = bufferSize_ > 3 ? static_cast<std::size_t>(bufferSize_) - 3 : 0;
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0u) == 0x80u) --keep;
    text.reserve(keep + 4);
    text.append(line.substr(0, keep));
    text += "...";
  } else {
    text.reserve(line.size() + 1);
    text.append(line);
  }
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (sink.capturing.load(std::memory_order_relaxed)) {
    sink.captured.push_back(std::move(text));
    return;
  }
  text += '\n';
  std::FILE* out = IsStdout(output_) ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), out);
  if (out == stdout) std::fflush(out);
}

void KorCoreSetTraceCapture(bool on) {
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.capturing.store(on, std::memory_order_relaxed);
}

std::vector<std::string> KorCoreTraceLines() {
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return sink.captured;
}

void KorCoreClearTrace() {
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.captured.clear();
}
