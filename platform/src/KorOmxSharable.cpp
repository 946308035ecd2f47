// KorOmxSharable: reference counting and a counting allocator for platform objects.
#include "KorOmxSharable.h"

#include "KorAssert.h"
#include "KorCoreInternal.h"

namespace {
std::atomic<long> g_liveSharables{0};
}

KorOmxSharable::~KorOmxSharable() = default;

std::uint32_t KorOmxSharable::AddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t KorOmxSharable::Release() noexcept {
  // Subtracting from 0 would wrap the unsigned count to 4294967295, so the call stops here.
  if (refs_.load(std::memory_order_relaxed) == 0) {
    KOR_ASSERTION_FAILED_TEXT("Release of a sharable object without references");
    return 0;
  }
  // acq_rel lets the thread that drops the last reference see the others' writes before it
  // deletes; `now` is a local, still readable afterwards.
  const std::uint32_t now = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now == 0) delete this;
  return now;
}

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor.
void* KorOmxSharable::operator new(std::size_t size) noexcept { return KorCoreCountedAllocate(g_liveSharables, size); }

void KorOmxSharable::operator delete(void* p) noexcept { KorCoreCountedFree(g_liveSharables, p); }

long KorOmxSharable::LiveSharableCount() noexcept { return g_liveSharables.load(std::memory_order_relaxed); }
