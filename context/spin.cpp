/*
** spin.cpp -- the spin lock behind contextLock and registryLock.
*/
#include <assert.h>

#include "context/context.h"
#include "platform/platform.h"

/*
** An increment that answers 1 owns the lock; any other answer is undone and
** the thread tries again without sleeping. Between tries it only reads the
** word until it looks free: many threads on few cores would otherwise keep
** bumping the word above 1 for each other and none would get through.
*/
void spinAcquire(volatile int32_t *lock) {
  for (;;) {
    if (platAtomicIncrement(lock) == 1) return;
    platAtomicDecrement(lock);
    while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) platSpinPause();
  }
}

void spinRelease(volatile int32_t *lock) {
  int32_t left = platAtomicDecrement(lock);
  (void)left;
  assert(left >= 0 && "released a spin lock that was not held");
}

/* A thread that was trying for the lock when the process forked may have
** left its increment in the word, and it does not exist in the child to take
** it back: the child's one thread, which holds the lock, frees it outright. */
void spinResetInChild(volatile int32_t *lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }
