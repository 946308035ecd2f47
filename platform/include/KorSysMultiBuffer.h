// KorSysMultiBuffer: a reference-counted block of bytes (an HTTP body). The receiver releases it.
#ifndef KorSysMultiBuffer_h
#define KorSysMultiBuffer_h

#include <cstddef>
#include <memory>
#include <string>

#include "KorOmxSharable.h"
#include "KorResultCodes.h"

class KOR_PLATFORM_API KorSysMultiBuffer : public KorOmxSharable {
 public:
  explicit KorSysMultiBuffer(std::shared_ptr<const std::string> bytes);
  std::size_t GetTotalSize() const noexcept;
  // Copies up to `count` bytes from `offset` into `dest`; `read` receives the count copied.
  KorHRESULT Read(std::size_t offset, std::size_t count, void* dest, std::size_t* read = nullptr) const;

 private:
  ~KorSysMultiBuffer() override;
  std::shared_ptr<const std::string> bytes_;
};

#endif
