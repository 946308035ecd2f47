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
#include <utility>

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

// KorOwned<T>: a typed holder of one reference on a reference-counted object (a component or a
// sharable: anything with AddRef and Release). Made from `new`, it adopts the creator's
// reference; Share takes a new one for an object lent by someone else. The reference goes with
// the holder, on every way out, so no path needs its own Release.
//
//   KorOwned<KorDQSustainabilityAsyncTaskCB> callback(new KorDQSustainabilityAsyncTaskCB);
//   if (!callback) return KOR_E_OUTOFMEMORY;      // the allocator gives null, never throws
//   KorDQSustainabilityAsyncTaskCB* raw = callback.get();
//   SendRequest(url, mode, headers, data, raw);   // lent; still ours
template <class T>
class KorOwned {
 public:
  KorOwned() noexcept = default;
  explicit KorOwned(T* adopted) noexcept : p_(adopted) {}  // takes over the caller's reference
  static KorOwned Share(T* lent) noexcept {
    if (lent) lent->AddRef();
    return KorOwned(lent);
  }
  KorOwned(const KorOwned& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  KorOwned(KorOwned&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  KorOwned& operator=(KorOwned o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~KorOwned() { reset(); }

  void reset(T* adopted = nullptr) noexcept {
    T* old = p_;
    p_ = adopted;
    if (old) old->Release();
  }
  // Hands the reference to the caller, who releases it.
  [[nodiscard]] T* release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const KorOwned& a, const KorOwned& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

#endif
