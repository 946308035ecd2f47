// KorSysMultiBuffer: a reference-counted view of the bytes of one HTTP answer. The receiver
// releases it.
//
// The bytes are shared by the task's result, the result's copies and every buffer made from
// them, so handing out a buffer copies nothing. A receiver that wants the bytes as a string of
// its own calls TakeBytes: when no one else can read them any more (the result and its copies
// are gone, the task's own result aside, which the task service never reads again) they are
// moved out instead of copied, and a 50 MB answer then exists once.
//
//   std::string bytes;
//   if (KorSucceeded(buffer->TakeBytes(bytes))) ...
//   buffer->Release();
#ifndef KorSysMultiBuffer_h
#define KorSysMultiBuffer_h

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "KorOmxSharable.h"
#include "KorResultCodes.h"
#include "KorUnicodeString.h"

// One answer as the transport received it: the body's bytes, the status line and the header
// block, shared by the task's result and everything made from it; and how many of its holders
// will not read the bytes again.
struct KorHttpAnswerBytes {
  std::string bytes;
  std::string statusLine;              // "HTTP/1.1 200 OK"
  std::string headers;                 // the header lines, each ending in CRLF
  KorUnicodeString::ScannedText text;  // what the transport found reading the bytes as text
  std::atomic<long> silentHolders{0};
};

class KOR_PLATFORM_API KorSysMultiBuffer : public KorOmxSharable {
 public:
  explicit KorSysMultiBuffer(std::shared_ptr<KorHttpAnswerBytes> bytes);
  std::size_t GetTotalSize() const noexcept;
  // Copies up to `count` bytes from `offset` into `dest`; `read` receives the count copied.
  KorHRESULT Read(std::size_t offset, std::size_t count, void* dest, std::size_t* read = nullptr) const;
  // Replaces `out` with the bytes: moved when this buffer is their last reader, else copied.
  // The buffer is empty afterwards. KOR_E_OUTOFMEMORY when a copy cannot be made (`out` is then
  // unchanged).
  KorHRESULT TakeBytes(std::string& out);
  // What the transport found reading the bytes as text as they arrived, for
  // KorUnicodeString::FromBytesUpToZero; not known once the bytes have been taken.
  KorUnicodeString::ScannedText Scanned() const noexcept;

 private:
  ~KorSysMultiBuffer() override;
  std::shared_ptr<KorHttpAnswerBytes> bytes_;
};

#endif
