// KorTrace: a named trace channel. In mode 0 it writes nothing; in mode 1 each TraPutLN
// writes one line to its output ("STDERR" or "STDOUT"). Thread-safe: lines never interleave.
//
// Every line written first goes through the masking service (KorSecretMaskFields,
// KorSecretMask.h): each run that decodes to a secret the process knows (KorTraceAddSecret), in
// any form, each URL userinfo and each credential field is written "********", wherever it
// stands in the line (a URL, a form body, an answer a server echoed). A line that is not
// written costs nothing.
//
//   KorTraceAddSecret(ticket);            // from now on, no trace line shows it
//   trace.TraPutLN("[D] url " + url);     // written with the ticket masked
#ifndef KorTrace_h
#define KorTrace_h

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "KorPlatformExport.h"

// Remembers `secret` for the life of the process, for the masking service. Values shorter than
// KorTraceMinSecretBytes are ignored: masking them in free text would mangle ordinary text
// (credential fields are masked by name whatever their length). Of a value longer than KorTraceMaxSecretBytes only the
// head of that length is remembered (no credential is that long; each byte costs the matcher memory). The oldest
// secrets are forgotten once some hundreds are known. Registering a known value again costs a look-up. Thread-safe;
// lines written after the call returns are masked.
inline constexpr std::size_t KorTraceMinSecretBytes = 6;
inline constexpr std::size_t KorTraceMaxSecretBytes = 4096;
KOR_PLATFORM_API void KorTraceAddSecret(std::string_view secret);
// KorSecretMaskText (KorSecretMask.h): every known secret, in each of its forms, and every URL
// userinfo replaced by "********". Where two overlap or touch, one mask covers both.
KOR_PLATFORM_API std::string KorTraceMask(std::string_view text);
inline constexpr const char* KorTraceSecretMask = "********";

enum KorTraMode : int { KorTraMode_Off = 0, KorTraMode_On = 1 };

class KOR_PLATFORM_API KorTrace {
 public:
  // `bufferSize`: the largest line written; longer lines are cut, with "..." at the end.
  // Never throws: without memory for the texts the channel is nameless and writes to stderr.
  KorTrace(const char* name, const char* description, KorTraMode mode, const char* output, int bufferSize) noexcept;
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
