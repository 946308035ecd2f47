// The per-thread objects of the platform (KorThreadState.h).
#include "KorThreadState.h"

#include <pthread.h>

#include <atomic>

namespace korhttp {

namespace {

constexpr int kSlots = static_cast<int>(ThreadSlot::Count);

struct ThreadState {
  void* objects[kSlots] = {};
  ThreadObjectDestroyer destroyers[kSlots] = {};
};

// Trivially destructible, so glibc registers nothing for it.
thread_local ThreadState* current = nullptr;

std::atomic<bool> failNext{false};

// At the thread's end, once its last use of the platform is over.
void FreeThreadState(void* data) noexcept {
  auto* state = static_cast<ThreadState*>(data);
  for (int i = kSlots - 1; i >= 0; --i)
    if (state->objects[i]) state->destroyers[i](state->objects[i]);
  delete state;
  current = nullptr;  // a later destructor of the thread that sends again starts afresh
}

pthread_key_t key;
std::atomic<bool> keyMade{false};
pthread_mutex_t keyMutex = PTHREAD_MUTEX_INITIALIZER;

// Made once for the process. A failure (every key of the process taken) is tried again by the
// next thread rather than remembered.
bool KeyReady() noexcept {
  if (keyMade.load(std::memory_order_acquire)) return true;
  pthread_mutex_lock(&keyMutex);
  if (!keyMade.load(std::memory_order_relaxed) && pthread_key_create(&key, &FreeThreadState) == 0)
    keyMade.store(true, std::memory_order_release);
  pthread_mutex_unlock(&keyMutex);
  return keyMade.load(std::memory_order_acquire);
}

ThreadState* MakeThreadState() noexcept {
  if (!KeyReady()) return nullptr;
  auto* state = new (std::nothrow) ThreadState;
  if (!state) return nullptr;
  const bool injected = failNext.exchange(false, std::memory_order_acq_rel);
  if (injected || pthread_setspecific(key, state) != 0) {  // ENOMEM: no room for the key's value
    delete state;
    return nullptr;
  }
  current = state;
  return state;
}

}  // namespace

void* ThreadObject(ThreadSlot slot, ThreadObjectMaker make, ThreadObjectDestroyer destroy) noexcept {
  ThreadState* state = current;
  if (!state && !(state = MakeThreadState())) return nullptr;
  const int i = static_cast<int>(slot);
  if (!state->objects[i]) {
    state->objects[i] = make();
    if (!state->objects[i]) return nullptr;
    state->destroyers[i] = destroy;
  }
  return state->objects[i];
}

void FailNextThreadState() noexcept { failNext.store(true, std::memory_order_release); }

}  // namespace korhttp
