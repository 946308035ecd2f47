// KorOmxSharable: a reference-counted platform object with its own allocator (which counts
// live objects). The creator holds the first reference.
#ifndef KorOmxSharable_h
#define KorOmxSharable_h

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "KorPlatformExport.h"

class KOR_PLATFORM_API KorOmxSharable {
 public:
  KorOmxSharable() noexcept : refs_(1) {}
  KorOmxSharable(const KorOmxSharable&) noexcept : refs_(1) {}
  KorOmxSharable& operator=(const KorOmxSharable&) noexcept { return *this; }
  virtual ~KorOmxSharable();

  std::uint32_t AddRef() noexcept;
  std::uint32_t Release() noexcept;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void* operator new[](std::size_t) = delete;
  static void operator delete[](void*) = delete;

  static long LiveSharableCount() noexcept;

 private:
  std::atomic<std::uint32_t> refs_;
};

#endif
