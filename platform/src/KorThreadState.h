// The platform's per-thread objects, without a thread_local that needs a destructor.
//
// glibc registers the destructor of a thread_local object on the thread's first use of it, and
// the registration allocates: when memory runs out there, the process aborts ("failed to
// register TLS destructor"), inside whatever host runs us. So each thread's objects hang off one
// plain thread_local pointer, and the destructor of a pthread key frees them when the thread
// ends. Getting them can fail (no memory for them, or pthread_setspecific without memory): the
// caller then gets null and fails its call with KOR_E_OUTOFMEMORY.
//
// Each object is made on its first use on a thread and kept for the thread's life: the
// transport's caches and the exchange reports rely on that (a warm thread allocates nothing for
// them). The objects of the main thread are never freed: a key's destructor does not run at
// exit, and an exchange may still run then. Hidden in every build; not installed.
#ifndef KorThreadState_h
#define KorThreadState_h

#include <new>

#include "KorPlatformExport.h"

namespace korhttp {

enum class ThreadSlot : int {
  Transport,  // the libcurl transport's caches (KorCurlTransport.cpp)
  Exchanges,  // the task service's exchange of each nesting depth (KorAsyncTasksServices.cpp)
  Report,     // the thread's last exchange report (KorHttpDiagnostics.cpp)
  Count
};

using ThreadObjectMaker = void* (*)() noexcept;
using ThreadObjectDestroyer = void (*)(void*) noexcept;

// The calling thread's object in `slot`, made with `make` on its first use; null when the
// thread's state or the object could not be made.
KOR_PLATFORM_INTERNAL void* ThreadObject(ThreadSlot slot, ThreadObjectMaker make,
                                         ThreadObjectDestroyer destroy) noexcept;

template <class T>
KOR_PLATFORM_INTERNAL T* ThreadOwned(ThreadSlot slot) noexcept {
  return static_cast<T*>(ThreadObject(
      slot, []() noexcept -> void* { return new (std::nothrow) T(); },
      [](void* object) noexcept { delete static_cast<T*>(object); }));
}

// For the seams: the next thread that makes its state fails as if pthread_setspecific had no
// memory.
KOR_PLATFORM_INTERNAL void FailNextThreadState() noexcept;

}  // namespace korhttp

#endif
