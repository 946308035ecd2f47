// KorTrace: trace channels. One process-wide lock keeps lines whole when several channels or
// threads write at once. Before a line is written, it goes through the masking service
// (KorSecretMask.h): known secrets, URL userinfo and credential fields.
#include "KorTrace.h"

#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KorCoreInternal.h"
#include "KorSecretMask.h"

namespace {

bool IsStdout(const std::string& output) { return output.size() == 6 && strncasecmp(output.c_str(), "STDOUT", 6) == 0; }

}  // namespace

KorTrace::KorTrace(const char* name, const char* description, KorTraMode mode, const char* output,
                   int bufferSize) noexcept
    : mode_(mode), bufferSize_(bufferSize) {
  // Channels are built while a library loads, where nothing can catch: without memory for its
  // texts a channel is nameless and writes to standard error, and the process goes on.
  try {
    output_ = output ? output : "STDERR";
    name_ = name ? name : "";
    description_ = description ? description : "";
  } catch (const std::bad_alloc&) {
  }
}

KorTrace::~KorTrace() = default;

void KorTrace::TraPutLN(const char* line) const { TraPutLN(std::string_view(line ? line : "")); }

void KorTrace::TraPutLN(std::string_view line) const {
  if (!IsActive()) return;
  // Masked before the line is cut, so that a secret across the cut leaves no visible head.
  // Without memory for the masked copy the line is not written: never one unmasked.
  std::string masked;
  try {
    masked = KorSecretMaskFields(line);
  } catch (const std::bad_alloc&) {
    return;
  }
  line = masked;
  std::string_view suffix;
  if (bufferSize_ > 0 && line.size() > static_cast<std::size_t>(bufferSize_)) {
    // Cut to bufferSize bytes in all, "..." included, without splitting a UTF-8 sequence.
    std::size_t keep = bufferSize_ > 3 ? static_cast<std::size_t>(bufferSize_) - 3 : 0;
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0u) == 0x80u) --keep;
    line = line.substr(0, keep);
    suffix = "...";
  }
  KorCoreTraceSink& sink = KorCoreTraceSinkState();
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (sink.capturing.load(std::memory_order_relaxed)) {
    std::string text;
    text.reserve(line.size() + suffix.size());
    text.append(line).append(suffix);
    sink.captured.push_back(std::move(text));
    return;
  }
  if (IsStdout(output_)) {
    if (!line.empty()) std::fwrite(line.data(), 1, line.size(), stdout);
    if (!suffix.empty()) std::fwrite(suffix.data(), 1, suffix.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  // Standard error is unbuffered: gather the pieces into a single write.
  iovec parts[3] = {{const_cast<char*>(line.data()), line.size()},
                    {const_cast<char*>(suffix.data()), suffix.size()},
                    {const_cast<char*>("\n"), 1}};
  const int fd = fileno(stderr);
  std::size_t total = line.size() + suffix.size() + 1;
  iovec* iov = parts;
  int count = 3;
  while (total > 0) {
    ssize_t n = ::writev(fd, iov, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total -= static_cast<std::size_t>(n);
    // A short write: skip what went out and send the rest.
    while (count > 0 && static_cast<std::size_t>(n) >= iov->iov_len) {
      n -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + n;
      iov->iov_len -= static_cast<std::size_t>(n);
    }
  }
}

// Never destroyed: channels are written from static destructors of other libraries.
KorCoreTraceSink& KorCoreTraceSinkState() {
  static auto* s = new KorCoreTraceSink;
  return *s;
}
