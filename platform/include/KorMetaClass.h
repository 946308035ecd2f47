// KorMetaClass: the description of a component class (name, identifier, base meta-class).
//
// Meta-classes are made once per class name by qel::internal::fct_RetrieveMetaObject and live
// until the process ends. Reading one is thread-safe.
#ifndef KorMetaClass_h
#define KorMetaClass_h

#include <cstddef>
#include <string>

#include "KorGUID.h"
#include "KorPlatformExport.h"

// Kind of a registered class; 1 is an implementation class.
enum ENUMTypeOfClass : int { TypeOfClass_Interface = 0, TypeOfClass_Implementation = 1 };

class KOR_PLATFORM_API KorMetaClass {
 public:
  KorMetaClass(const char* name, ENUMTypeOfClass kind, const KorMetaClass* base, const char* lateType,
               const char* framework, std::size_t instanceSize);
  const char* ClassName() const noexcept { return name_.c_str(); }
  const KorGUID& ClassId() const noexcept { return id_; }
  const KorMetaClass* BaseMetaObject() const noexcept { return base_; }
  ENUMTypeOfClass TypeOfClass() const noexcept { return kind_; }
  const char* LateType() const noexcept { return lateType_.c_str(); }
  const char* Framework() const noexcept { return framework_.c_str(); }
  std::size_t InstanceSize() const noexcept { return size_; }
  // Non-zero when `name` is this class or one of its bases.
  int IsAKindOf(const char* name) const noexcept;

 private:
  std::string name_;
  KorGUID id_;
  const KorMetaClass* base_;
  ENUMTypeOfClass kind_;
  std::string lateType_;
  std::string framework_;
  std::size_t size_;
};

namespace qel::internal {

// The registry: the meta-class registered under `name`, made on the first call for that
// name. Later calls with the same name return the same pointer.
KOR_PLATFORM_API KorMetaClass* fct_RetrieveMetaObject(const char* name, ENUMTypeOfClass kind, KorMetaClass* base,
                                                      const char* lateType, const char* framework,
                                                      std::size_t instanceSize);

// The platform lock around meta-class creation. Recursive: a class's retrieval takes the
// meta-class of its base while holding it.
class KOR_PLATFORM_API om_guard {
 public:
  om_guard();
  ~om_guard();
  om_guard(const om_guard&) = delete;
  om_guard& operator=(const om_guard&) = delete;
};

}  // namespace qel::internal

// The registration operations a component class of the platform declares (the platform
// defines them, for each class, in one place).
#define KOR_CORE_DECLARE_CLASS()                  \
  KorMetaClass* GetMetaObject() const override;   \
  const char* IsA() const override;               \
  int IsAKindOf(const char* name) const override; \
  static const char* ClassName();                 \
  static const KorGUID& ClassId();                \
  static KorMetaClass* MetaObject();              \
  static KorBaseUnknown* CreateItself();

#endif
