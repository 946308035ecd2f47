/*
 * Reads a file whole through the platform's open, size, read and close functions, with the buffer
 * sized once before the read.
 */
#include "InputFiles.h"

#include <cstdint>
#include <string_view>

#include "KorFClose.h"
#include "KorFOpen.h"
#include "KorFRead.h"
#include "KorFSize.h"
#include "KorUnicodeString.h"

namespace kordq_cli {

KorHRESULT ReadWholeFile(const std::string& name, std::string& bytes) {
  bytes.clear();
  std::uint32_t handle = 0;
  KorHRESULT rc = KorFOpen(KorUnicodeString(std::string_view(name)), "r", handle);
  if (rc < 0) return rc;
  std::uint32_t size = 0;
  rc = KorFSize(handle, size);
  if (rc >= 0 && size > 0) {
    bytes.resize(size);
    std::uint32_t got = 0;
    rc = KorFRead(handle, bytes.data(), size, got);
    // A short read cuts the buffer to the bytes that came, a failed one to nothing.
    bytes.resize(rc >= 0 ? got : 0);
  }
  KorFClose(handle);
  return rc;
}

}  // namespace kordq_cli
