// KorTrace: a named trace channel. In mode 0 it writes nothing; in mode 1 each TraPutLN
// writes one line to its output ("STDERR" or "STDOUT"). Thread-safe: lines never interleave.
#ifndef KorTrace_h
#define KorTrace_h

#include <atomic>
#include <string>
#include <string_view>

#include "KorPlatformExport.h"

enum KorTraMode : int { KorTraMode_Off = 0, KorTraMode_On = 1 };

class KOR_PLATFORM_API KorTrace {
 public:
  // `bufferSize`: the largest line written; longer lines are cut, with "..." at the end.
  KorTrace(const char* name, const char* description, KorTraMode mode, const char* output, int bufferSize);
  ~KorTrace();
  KorTrace(const KorTrace&) = delete;
  KorTrace& operator=(const KorTrace&) = delete;

  void TraPutLN(const char* line) const;
  void TraPutLN(std::string_view line) const;

  // Cheap test for callers that would otherwise build a line for nothing.
  bool IsActive() const noexcept { return mode_.load(std::memory_order_relaxed) != KorTraMode_Off; }
  KorTraMode GetMode() const noexcept { return mode_.load(std::memory_order_relaxed); }
  void SetMode(KorTraMode mode) noexcept { mode_.store(mode, std::memory_order_relaxed); }
  const char* GetName() const noexcept { return name_.c_str(); }
  const char* GetDescription() const noexcept { return description_.c_str(); }
  const char* GetOutput() const noexcept { return output_.c_str(); }
  int GetBufferSize() const noexcept { return bufferSize_; }

 private:
  std::string name_, description_, output_;
  std::atomic<KorTraMode> mode_;
  int bufferSize_;
};

#endif
