// The meta-class registry: one KorMetaClass per class name, made on first request and kept
// for the life of the process.
#include "KorMetaClass.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KorCoreInternal.h"

namespace {

// A name-based identifier: two independent 64-bit FNV-1a hashes of the name, stamped with the
// version (5, name-based) and variant bits so it reads as a well-formed GUID.
KorGUID GuidFromName(const std::string& name) {
  auto fnv = [&](std::uint64_t h) {
    for (const char c : name) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
    return h;
  };
  const std::uint64_t a = fnv(0xcbf29ce484222325ull);
  const std::uint64_t b = fnv(0x84222325cbf29ce4ull ^ 0x4b6f724d657461ull);
  KorGUID g;
  g.Data1 = static_cast<std::uint32_t>(a >> 32);
  g.Data2 = static_cast<std::uint16_t>(a >> 16);
  g.Data3 = static_cast<std::uint16_t>((a & 0x0FFFu) | 0x5000u);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (56 - 8 * i));
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3Fu) | 0x80u);
  return g;
}

std::recursive_mutex& GuardMutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

}  // namespace

KorMetaClass::KorMetaClass(const char* name, ENUMTypeOfClass kind, const KorMetaClass* base, const char* lateType,
                           const char* framework, std::size_t instanceSize)
    : name_(name ? name : ""),
      id_(GuidFromName(name_)),
      base_(base),
      kind_(kind),
      lateType_(lateType ? lateType : ""),
      framework_(framework ? framework : ""),
      size_(instanceSize) {}

int KorMetaClass::IsAKindOf(const char* name) const noexcept {
  if (!name) return 0;
  for (const KorMetaClass* m = this; m; m = m->base_)
    if (m->name_ == name) return 1;
  return 0;
}

namespace qel::internal {

KorMetaClass* fct_RetrieveMetaObject(const char* name, ENUMTypeOfClass kind, KorMetaClass* base, const char* lateType,
                                     const char* framework, std::size_t instanceSize) {
  if (!name) return nullptr;
  KorCoreMetaRegistry& r = KorCoreMetaRegistryState();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.calls[name];
  auto it = r.classes.find(name);
  if (it == r.classes.end())
    it = r.classes.emplace(name, std::make_unique<KorMetaClass>(name, kind, base, lateType, framework, instanceSize))
             .first;
  return it->second.get();
}

om_guard::om_guard() { GuardMutex().lock(); }
om_guard::~om_guard() { GuardMutex().unlock(); }

}  // namespace qel::internal

KorMetaClass* KorCoreRetrieveMetaOnce(std::atomic<KorMetaClass*>& slot, const char* name,
                                      KorMetaClass* (*baseMetaObject)(), std::size_t instanceSize) {
  KorMetaClass* m = slot.load(std::memory_order_acquire);
  if (m) return m;
  qel::internal::om_guard guard;
  m = slot.load(std::memory_order_relaxed);
  if (!m) {
    KorMetaClass* base = baseMetaObject ? baseMetaObject() : nullptr;
    m = qel::internal::fct_RetrieveMetaObject(name, TypeOfClass_Implementation, base, "KorNull", "KorPlatform",
                                              instanceSize);
    slot.store(m, std::memory_order_release);
  }
  return m;
}

// Never destroyed: meta-classes are read until the very end of the process, including from
// destructors of other static objects.
KorCoreMetaRegistry& KorCoreMetaRegistryState() {
  static auto* r = new KorCoreMetaRegistry;
  return *r;
}
