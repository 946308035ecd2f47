// The registration operations of the library's classes, written once.
#ifndef KorDQSustainabilityRegistration_h
#define KorDQSustainabilityRegistration_h

#include <atomic>
#include <cstddef>

#include "KorAssert.h"
#include "KorMetaClass.h"

namespace kdq::internal {

// Double-checked creation: the first read takes no lock; a thread that finds no meta-class
// takes the platform guard, looks again, and creates it once. The release store makes the
// meta-class visible to threads that read without the lock.
template <class Base>
KorMetaClass* RetrieveMetaClass(std::atomic<KorMetaClass*>& slot, const char* className, std::size_t size) {
  KorMetaClass* meta = slot.load(std::memory_order_acquire);
  if (meta) return meta;
  qel::internal::om_guard guard;
  meta = slot.load(std::memory_order_relaxed);
  if (!meta) {
    KorMetaClass* base = Base::MetaObject();
    meta =
        qel::internal::fct_RetrieveMetaObject(className, TypeOfClass_Implementation, base, "KorNull", "Brenvik", size);
    if (!meta) KorFatalErrorSimple("fct_RetrieveMetaObject", __FILE__, __LINE__);
    slot.store(meta, std::memory_order_release);
  }
  return meta;
}

}  // namespace kdq::internal

#define KORDQ_IMPLEMENT_COMPONENT(Class, Base)                                             \
  std::atomic<KorMetaClass*> Class::kordqMetaClass_{nullptr};                              \
  KorMetaClass* Class::MetaObject() {                                                      \
    return kdq::internal::RetrieveMetaClass<Base>(kordqMetaClass_, #Class, sizeof(Class)); \
  }                                                                                        \
  const char* Class::ClassName() { return MetaObject()->ClassName(); }                     \
  const KorGUID& Class::ClassId() { return MetaObject()->ClassId(); }                      \
  KorBaseUnknown* Class::CreateItself() { return nullptr; }                                \
  KorMetaClass* Class::GetMetaObject() const { return MetaObject(); }                      \
  const char* Class::IsA() const { return MetaObject()->ClassName(); }                     \
  int Class::IsAKindOf(const char* name) const { return MetaObject()->IsAKindOf(name); }

#endif
