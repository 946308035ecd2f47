// Random identifiers from the operating system's random source.
#include "KorUuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "KorCoreInternal.h"

namespace {

// Fills p[got..n) with what `source(buffer, count)` gives, retried when a signal interrupts
// it; stops at the first failure or end. Returns how far it got.
template <typename Source>
std::size_t FillFrom(Source source, unsigned char* p, std::size_t got, std::size_t n) noexcept {
  while (got < n) {
    const ssize_t r = source(p + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  return got;
}

}  // namespace

bool KorCoreRandomBytes(void* out, std::size_t n) noexcept {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t got = FillFrom([](unsigned char* to, std::size_t count) { return getrandom(to, count, 0); }, p, 0, n);
  if (got == n) return true;
  // getrandom is missing (old kernel, seccomp): fall back to the device.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  got = FillFrom([fd](unsigned char* to, std::size_t count) { return ::read(fd, to, count); }, p, got, n);
  ::close(fd);
  return got == n;
}

std::string KorCoreRandomUuid(bool dashes) {
  unsigned char b[16];
  if (!KorCoreRandomBytes(b, sizeof b)) return std::string();
  b[6] = static_cast<unsigned char>((b[6] & 0x0Fu) | 0x40u);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3Fu) | 0x80u);  // RFC 4122 variant
  static const char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 0x0F];
  }
  return s;
}

KorUuid::KorUuid(const char* text) : text_(text ? text : "") {}

KorUuid KorUuid::Generate() {
  KorUuid id;
  id.text_ = KorCoreRandomUuid(true);
  return id;
}
