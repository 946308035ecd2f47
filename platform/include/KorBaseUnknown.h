// KorBaseUnknown: the component base of the platform.
//
// A component is reference counted (atomically) and made with the component allocator,
// which counts live components: `new` gives null instead of throwing when the allocation
// fails. The creator holds the first reference; the last Release destroys the object.
// Assignment copies no reference count.
//
//   KorDQSustainabilityConnector* c = new KorDQSustainabilityConnector();
//   if (c) { ...; c->Release(); }
#ifndef KorBaseUnknown_h
#define KorBaseUnknown_h

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "KorGUID.h"
#include "KorMetaClass.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"

KOR_PLATFORM_API extern const KorIID IID_KorBaseUnknown;

class KOR_PLATFORM_API KorBaseUnknown {
 public:
  KorBaseUnknown() noexcept;
  KorBaseUnknown(const KorBaseUnknown&) noexcept;
  KorBaseUnknown& operator=(const KorBaseUnknown&) noexcept { return *this; }

  // Virtual slots, in this order.
  virtual KorHRESULT QueryInterface(const KorIID& iid, void** object);
  virtual std::uint32_t AddRef();
  virtual std::uint32_t Release();
  virtual KorHRESULT GetTypeInfoCount(unsigned int* count);
  virtual KorHRESULT GetTypeInfo(unsigned int index, unsigned long locale, void** info);
  virtual KorHRESULT GetIDsOfNames(const KorIID& iid, char** names, unsigned int count, unsigned long locale,
                                   long* ids);
  virtual KorHRESULT Invoke(long id, const KorIID& iid, unsigned long locale, unsigned short flags, void* params,
                            void* result, void* exception, unsigned int* argError);
  virtual KorHRESULT QueryInterface(const char* interfaceName, void** object) const;
  virtual ~KorBaseUnknown();
  virtual KorMetaClass* GetMetaObject() const;
  virtual const char* IsA() const;
  virtual int IsAKindOf(const char* name) const;
  virtual void* GetImpl(int level = 0);
  virtual int IsNull() const;
  virtual int IsEqual(const KorBaseUnknown* other) const;
  virtual KorHRESULT ChangeComponentState(int fromState, int toState, const void* context = nullptr);

  static const char* ClassName();
  static const KorGUID& ClassId();
  static KorMetaClass* MetaObject();
  static KorBaseUnknown* CreateItself();

  // The component allocator. Non-throwing: a failed allocation makes `new` yield null.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
  static void* operator new[](std::size_t) = delete;
  static void operator delete[](void*) = delete;

  // Live components made by the component allocator (for leak checks).
  static long LiveComponentCount() noexcept;

  std::uint32_t RefCount() const noexcept { return refs_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> refs_;
};

// KorBaseUnknown_var: a smart reference that holds one reference on a component.
class KOR_PLATFORM_API KorBaseUnknown_var {
 public:
  KorBaseUnknown_var() noexcept = default;
  KorBaseUnknown_var(KorBaseUnknown* p) noexcept;  // takes a new reference
  KorBaseUnknown_var(const KorBaseUnknown_var& o) noexcept;
  KorBaseUnknown_var(KorBaseUnknown_var&& o) noexcept;
  KorBaseUnknown_var& operator=(const KorBaseUnknown_var& o) noexcept;
  KorBaseUnknown_var& operator=(KorBaseUnknown_var&& o) noexcept;
  ~KorBaseUnknown_var();
  KorBaseUnknown* get() const noexcept { return p_; }
  KorBaseUnknown* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const KorBaseUnknown_var& a, const KorBaseUnknown_var& b) noexcept { return a.p_ == b.p_; }

 private:
  KorBaseUnknown* p_ = nullptr;
};

#endif
