// KorOmxSharable: reference counting and a counting allocator for platform objects.
#include "KorOmxSharable.h"

#include <cstdlib>

#include "KorAssert.h"

namespace {
std::atomic<long> g_liveSharables{0};
}

KorOmxSharable::~KorOmxSharable() = default;

std::uint32_t KorOmxSharable::AddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t KorOmxSharable::Release() noexcept {
  if (refs_.load(std::memory_order_relaxed) == 0) {
    KOR_ASSERTION_FAILED_TEXT("Release of a sharable object without references");
    return 0;
  }
  const std::uint32_t now = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now == 0) delete this;
  return now;
}

void* KorOmxSharable::operator new(std::size_t size) noexcept {
  void* p = std::malloc(size ? size : 1);
  if (p) g_liveSharables.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void KorOmxSharable::operator delete(void* p) noexcept {
  if (!p) return;
  g_liveSharables.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

long KorOmxSharable::LiveSharableCount() noexcept { return g_liveSharables.load(std::memory_order_relaxed); }
