// The one way out of a public operation: no exception leaves the library. Each public operation
// runs its body through Guarded, which maps a std::bad_alloc to the operation's out-of-memory
// value and any other exception to its unexpected-failure value.
//
// Public operations call one another. Only the outermost one on the thread maps: an inner one
// lets the exception through, so that running out of memory anywhere ends the operation the
// host called, with that operation's own failure value, instead of reading as a step that found
// nothing (a fall-back URL, a missing field, an empty dictionary taken for a success).
//
// Inside the library, a platform call that says KOR_E_OUTOFMEMORY becomes the same exception
// (ThrowIfOutOfMemory) where its failure would otherwise be read as "absent".
#ifndef KorDQSustainabilityGuard_h
#define KorDQSustainabilityGuard_h

#include <cxxabi.h>

#include <exception>
#include <new>

#include "KorResultCodes.h"

namespace kdq::internal {

// How many public operations are running on this thread. A plain int: nothing to destroy at
// thread exit (a thread-local destructor costs an allocation that glibc cannot fail safely),
// and initial-exec, so that even in a library opened with dlopen the first use on a thread
// does not allocate.
inline int& GuardDepth() noexcept {
  [[gnu::tls_model("initial-exec")]] static thread_local int depth = 0;
  return depth;
}

// Runs `body` and maps whatever it throws, at any level: for what must never throw, whoever
// calls it (constructors, assignments, the completion handler the task service calls). A bad_alloc
// gives onFailure(true), any other exception onFailure(false), which must not throw (it may
// reset outputs to what a failed call leaves). Operations called inside it let their
// exceptions through to it.
template <class Body, class OnFailure>
auto GuardedHere(Body&& body, OnFailure&& onFailure) -> decltype(body()) {
  int& depth = GuardDepth();
  struct Level {
    int& depth;
    explicit Level(int& d) noexcept : depth(d) { ++depth; }
    ~Level() { --depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
  } level(depth);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onFailure(true);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    return onFailure(false);
  }
}

// The same for a public operation: only the outermost one on the thread maps.
template <class Body, class OnFailure>
auto Guarded(Body&& body, OnFailure&& onFailure) -> decltype(body()) {
  if (GuardDepth() > 0) return body();
  return GuardedHere(static_cast<Body&&>(body), static_cast<OnFailure&&>(onFailure));
}

// For an operation that returns a code: KOR_E_OUTOFMEMORY or KOR_E_UNEXPECTED.
template <class Body>
KorHRESULT Guarded(Body&& body) {
  return Guarded(static_cast<Body&&>(body),
                 [](bool outOfMemory) noexcept { return outOfMemory ? KOR_E_OUTOFMEMORY : KOR_E_UNEXPECTED; });
}

[[noreturn]] inline void ThrowOutOfMemory() { throw std::bad_alloc(); }
inline KorHRESULT ThrowIfOutOfMemory(KorHRESULT rc) {
  if (rc == KOR_E_OUTOFMEMORY) ThrowOutOfMemory();
  return rc;
}

}  // namespace kdq::internal

#endif
