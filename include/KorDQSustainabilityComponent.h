// The registration operations every class of the library declares. Their definitions are
// written once, by the library's internal registration template.
#ifndef KorDQSustainabilityComponent_h
#define KorDQSustainabilityComponent_h

#include <atomic>

#include "KorBaseUnknown.h"
#include "KorDQSustainabilityExport.h"
#include "KorGUID.h"
#include "KorMetaClass.h"

#define KORDQ_DECLARE_COMPONENT(Class)                  \
 public:                                                \
  static const char* ClassName();                       \
  static const KorGUID& ClassId();                      \
  static KorMetaClass* MetaObject();                    \
  static KorBaseUnknown* CreateItself();                \
  KorMetaClass* GetMetaObject() const override;         \
  const char* IsA() const override;                     \
  int IsAKindOf(const char* name) const override;       \
                                                        \
 private:                                               \
  static std::atomic<KorMetaClass*> kordqMetaClass_;    \
                                                        \
 public:

#endif
