// KorBaseUnknown: reference counting, the component allocator and the registration of the
// component base itself.
#include "KorBaseUnknown.h"

#include <cstdlib>
#include <cstring>

#include "KorAssert.h"
#include "KorCoreInternal.h"

// Implements the shared base of components: an object carries its own reference count, starts with
// one reference, and deletes itself when Release drops the last one. Its storage comes from the
// class's operator new and operator delete, which keep a process-wide count of live blocks through
// the counted malloc helpers at the end. Queries by identifier match this base alone, while
// queries by name also consult the meta-class, and a successful query adds a reference that the
// caller must release. KorBaseUnknown_var automates that pairing of AddRef and Release.
const KorIID IID_KorBaseUnknown = {0x4b6f7200u, 0x0000u, 0x4000u, {0x80, 0x00, 0x4b, 0x6f, 0x72, 0x42, 0x55, 0x6e}};

namespace {

std::atomic<long> g_liveComponents{0};
std::atomic<KorMetaClass*> g_baseUnknownMeta{nullptr};

// Consumes one pending injected failure, if any.
bool TakeInjectedFailure() noexcept {
  std::atomic<int>& failures = KorCoreComponentAllocationFailures();
  int n = failures.load(std::memory_order_relaxed);
  // A failed exchange reloads n, so the loop retries with the current count. With one failure
  // pending and two threads here, one moves 1 to 0 and returns true; the other then reads 0 and
  // returns false.
  while (n > 0)
    if (failures.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  return false;
}

}  // namespace

KorBaseUnknown::KorBaseUnknown() noexcept : refs_(1) {}
// A copy is a separate object with its own holders, so it starts at 1 instead of taking over the
// source's count.
KorBaseUnknown::KorBaseUnknown(const KorBaseUnknown&) noexcept : refs_(1) {}
KorBaseUnknown::~KorBaseUnknown() = default;

KorHRESULT KorBaseUnknown::QueryInterface(const KorIID& iid, void** object) {
  if (!object) return KOR_E_INVALIDARG;
  if (iid == IID_KorBaseUnknown) {
    AddRef();
    *object = this;
    return KOR_S_OK;
  }
  *object = nullptr;
  return KOR_E_NOTIMPL;
}

KorHRESULT KorBaseUnknown::QueryInterface(const char* interfaceName, void** object) const {
  if (!object) return KOR_E_INVALIDARG;
  *object = nullptr;
  if (!interfaceName) return KOR_E_INVALIDARG;
  if (std::strcmp(interfaceName, "KorBaseUnknown") == 0 || IsAKindOf(interfaceName)) {
    // The query is const but counting is not, hence the cast.
    auto* self = const_cast<KorBaseUnknown*>(this);
    self->AddRef();
    *object = self;
    return KOR_S_OK;
  }
  return KOR_E_NOTIMPL;
}

std::uint32_t KorBaseUnknown::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t KorBaseUnknown::Release() {
  std::uint32_t before = refs_.load(std::memory_order_relaxed);
  if (before == 0) {
    // Released more often than referenced: report instead of freeing twice.
    KOR_ASSERTION_FAILED_TEXT("Release of a component without references");
    return 0;
  }
  // fetch_sub returns the old value: from 2, now is 1 and the object stays; from 1, now is 0 and
  // it is deleted. The acquire-release order makes other threads' writes before their Release
  // visible to the destructor.
  const std::uint32_t now = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now == 0) delete this;
  // Returns the local copy, because refs_ may already be gone with the object.
  return now;
}

KorHRESULT KorBaseUnknown::GetTypeInfoCount(unsigned int* count) {
  if (count) *count = 0;
  return KOR_E_NOTIMPL;
}

KorHRESULT KorBaseUnknown::GetTypeInfo(unsigned int, unsigned long, void** info) {
  if (info) *info = nullptr;
  return KOR_E_NOTIMPL;
}

KorHRESULT KorBaseUnknown::GetIDsOfNames(const KorIID&, char**, unsigned int, unsigned long, long*) {
  return KOR_E_NOTIMPL;
}

KorHRESULT KorBaseUnknown::Invoke(long, const KorIID&, unsigned long, unsigned short, void*, void*, void*,
                                  unsigned int*) {
  return KOR_E_NOTIMPL;
}

KorMetaClass* KorBaseUnknown::GetMetaObject() const { return MetaObject(); }
const char* KorBaseUnknown::IsA() const { return GetMetaObject()->ClassName(); }
int KorBaseUnknown::IsAKindOf(const char* name) const { return GetMetaObject()->IsAKindOf(name); }
void* KorBaseUnknown::GetImpl(int) { return this; }
int KorBaseUnknown::IsNull() const { return 0; }
int KorBaseUnknown::IsEqual(const KorBaseUnknown* other) const { return other == this ? 1 : 0; }
KorHRESULT KorBaseUnknown::ChangeComponentState(int, int, const void*) { return KOR_E_NOTIMPL; }

const char* KorBaseUnknown::ClassName() { return MetaObject()->ClassName(); }
const KorGUID& KorBaseUnknown::ClassId() { return MetaObject()->ClassId(); }
KorMetaClass* KorBaseUnknown::MetaObject() {
  // The null base function marks the root of the class chain.
  return KorCoreRetrieveMetaOnce(g_baseUnknownMeta, "KorBaseUnknown", nullptr, sizeof(KorBaseUnknown));
}
KorBaseUnknown* KorBaseUnknown::CreateItself() { return nullptr; }

void* KorBaseUnknown::operator new(std::size_t size) noexcept {
  // Because this operator is noexcept, a null result makes the new-expression yield null without
  // running the constructor, so callers must check for it.
  if (TakeInjectedFailure()) return nullptr;
  return KorCoreCountedAllocate(g_liveComponents, size);
}

void KorBaseUnknown::operator delete(void* p) noexcept { KorCoreCountedFree(g_liveComponents, p); }

long KorBaseUnknown::LiveComponentCount() noexcept { return g_liveComponents.load(std::memory_order_relaxed); }

// ---- KorBaseUnknown_var ----------------------------------------------------------------------

KorBaseUnknown_var::KorBaseUnknown_var(KorBaseUnknown* p) noexcept : p_(p) {
  if (p_) p_->AddRef();
}
KorBaseUnknown_var::KorBaseUnknown_var(const KorBaseUnknown_var& o) noexcept : p_(o.p_) {
  if (p_) p_->AddRef();
}
// The reference changes hands without touching the count; the emptied source then releases
// nothing.
KorBaseUnknown_var::KorBaseUnknown_var(KorBaseUnknown_var&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }

KorBaseUnknown_var& KorBaseUnknown_var::operator=(const KorBaseUnknown_var& o) noexcept {
  if (this == &o) return *this;
  if (o.p_) o.p_->AddRef();  // before releasing ours, in case both name the same object
  KorBaseUnknown* old = p_;
  p_ = o.p_;
  // Released last, when p_ already holds its new value, since this call may run a destructor.
  if (old) old->Release();
  return *this;
}

KorBaseUnknown_var& KorBaseUnknown_var::operator=(KorBaseUnknown_var&& o) noexcept {
  if (this == &o) return *this;
  KorBaseUnknown* old = p_;
  p_ = o.p_;
  o.p_ = nullptr;
  if (old) old->Release();
  return *this;
}

KorBaseUnknown_var::~KorBaseUnknown_var() {
  if (p_) p_->Release();
}

std::atomic<int>& KorCoreComponentAllocationFailures() {
  static std::atomic<int> failures{0};
  return failures;
}

void* KorCoreCountedAllocate(std::atomic<long>& live, std::size_t size) noexcept {
  // malloc(0) may return null, which callers would take for a failure, so at least one byte is
  // requested.
  void* p = std::malloc(size ? size : 1);
  if (p) live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void KorCoreCountedFree(std::atomic<long>& live, void* p) noexcept {
  if (!p) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
