// KorSysMultiBuffer: the body of an answer, shared with the exchange's result rather than
// copied; the last reader may take the bytes over.
#include "KorSysMultiBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "KorHttpHookState.h"

KorSysMultiBuffer::KorSysMultiBuffer(std::shared_ptr<KorHttpAnswerBytes> bytes) : bytes_(std::move(bytes)) {}

KorSysMultiBuffer::~KorSysMultiBuffer() = default;

std::size_t KorSysMultiBuffer::GetTotalSize() const noexcept { return bytes_ ? bytes_->bytes.size() : 0; }

KorHRESULT KorSysMultiBuffer::Read(std::size_t offset, std::size_t count, void* dest, std::size_t* read) const {
  if (read) *read = 0;
  const std::size_t size = GetTotalSize();
  if (offset > size) return KOR_E_INVALIDARG;
  const std::size_t n = std::min(count, size - offset);
  if (n == 0) return KOR_S_OK;
  if (!dest) return KOR_E_INVALIDARG;
  std::memcpy(dest, bytes_->bytes.data() + offset, n);
  if (read) *read = n;
  return KOR_S_OK;
}

KorUnicodeString::ScannedText KorSysMultiBuffer::Scanned() const noexcept {
  return bytes_ ? bytes_->text : KorUnicodeString::ScannedText();
}

KorHRESULT KorSysMultiBuffer::TakeBytes(std::string& out) {
  if (korhttp::TakeInjectedAnswerAllocationFailure()) return KOR_E_OUTOFMEMORY;
  if (!bytes_) {
    out.clear();
    return KOR_S_OK;
  }
  // The only reader left when every other reference belongs to a holder that reads no more.
  const long others = bytes_.use_count() - 1 - bytes_->silentHolders.load(std::memory_order_acquire);
  if (others <= 0) {
    out = std::move(bytes_->bytes);
    bytes_->bytes.clear();
  } else {
    try {
      out = bytes_->bytes;
    } catch (const std::bad_alloc&) {
      return KOR_E_OUTOFMEMORY;
    }
  }
  bytes_.reset();
  return KOR_S_OK;
}
