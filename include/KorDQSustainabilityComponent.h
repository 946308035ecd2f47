// The registration operations every class of the library declares. Their definitions are
// written once, by the library's internal registration template.
//
// KORDQ_DECLARE_COMPONENT goes first in the class body. It declares the operations public and
// its meta-class slot private, and leaves the class in private access, as a class body
// begins: the class states its own access after it.
//
//   class KORDQ_API KorDQSustainabilityConnector : public KorBaseUnknown {
//     KORDQ_DECLARE_COMPONENT(KorDQSustainabilityConnector)
//    public:
//     KorDQSustainabilityConnector();
//     ...
#ifndef KorDQSustainabilityComponent_h
#define KorDQSustainabilityComponent_h

#include <atomic>

#include "KorBaseUnknown.h"
#include "KorDQSustainabilityExport.h"
#include "KorGUID.h"
#include "KorMetaClass.h"

#define KORDQ_DECLARE_COMPONENT(Class)            \
 public:                                          \
  static const char* ClassName();                 \
  static const KorGUID& ClassId();                \
  static KorMetaClass* MetaObject();              \
  static KorBaseUnknown* CreateItself();          \
  KorMetaClass* GetMetaObject() const override;   \
  const char* IsA() const override;               \
  int IsAKindOf(const char* name) const override; \
                                                  \
 private:                                         \
  static std::atomic<KorMetaClass*> kordqMetaClass_;

#endif
