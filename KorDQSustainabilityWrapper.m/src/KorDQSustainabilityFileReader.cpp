#include "internal/KorDQSustainabilityFileReader.h"

#include <cstdint>

#include "KorFClose.h"
#include "KorFOpen.h"
#include "KorFRead.h"
#include "KorFSize.h"

namespace kdq::internal {

KorHRESULT ReadWholeFile(const KorUnicodeString& name, std::string& bytes, bool& haveBytes) {
  haveBytes = false;
  std::uint32_t handle = 0;
  KorHRESULT rc = KorFOpen(name, "r", handle);
  if (rc < 0) return rc;
  // Closed on every way out, a failed allocation of the buffer included.
  struct Closer {
    std::uint32_t handle;
    explicit Closer(std::uint32_t h) noexcept : handle(h) {}
    ~Closer() { KorFClose(handle); }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
  } closer(handle);
  std::uint32_t size = 0;
  rc = KorFSize(handle, size);
  if (rc >= 0 && size > 0) {
    // One byte more than the size, as the readers expect room for a terminator.
    std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
    std::uint32_t read = 0;
    KorFRead(handle, buffer.data(), size, read);
    if (read > size) read = size;
    buffer.resize(read);
    bytes = std::move(buffer);
    haveBytes = true;
  }
  return rc;
}

}  // namespace kdq::internal
