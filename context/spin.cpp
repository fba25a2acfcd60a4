// The spin lock behind contextLock and registryLock, and in debug builds the
// check that a thread takes them in their order.
#include "context/spin.h"

#include "platform/compiler.h"
#include "platform/platform.h"

#include <assert.h>

namespace {

#ifndef NDEBUG
// The ranks of the locks the calling thread holds, one bit each; still read
// while the entry point handles a thread's end.
PLAT_THREAD_STATE(uint32_t, heldRanks)
#endif

// A lock of a rank may be taken only while the thread holds no lock of the
// same or a later rank.
void noteAcquired(SpinRank rank) {
#ifndef NDEBUG
  const uint32_t bit = 1u << rank;
  uint32_t *held = heldRanks();
  assert((*held & ~(bit - 1)) == 0 && "locks taken out of order");
  *held |= bit;
#else
  (void)rank;
#endif
}

void noteReleased(SpinRank rank) {
#ifndef NDEBUG
  *heldRanks() &= ~(1u << rank);
#else
  (void)rank;
#endif
}

}  // namespace

// An increment that answers 1 owns the lock; any other answer is undone and
// the thread tries again without sleeping. Between tries it only reads the
// word until it looks free: many threads on few cores would otherwise keep
// bumping the word above 1 for each other and none would get through.
void spinAcquire(volatile int32_t *lock, SpinRank rank) {
  noteAcquired(rank);
  for (;;) {
    if (platAtomicIncrement(lock) == 1) return;
    platAtomicDecrement(lock);
    while (platAtomicLoad(lock, PLAT_RELAXED) != 0) platSpinPause();
  }
}

void spinRelease(volatile int32_t *lock, SpinRank rank) {
  const int32_t left = platAtomicDecrement(lock);
  (void)left;
  assert(left >= 0 && "released a spin lock that was not held");
  noteReleased(rank);
}

// A thread that was trying for the lock when the process forked may have left
// its increment in the word, and it does not exist in the child to take it
// back: the child's one thread, which holds the lock, frees it outright.
void spinResetInChild(volatile int32_t *lock, SpinRank rank) {
  platAtomicStore<int32_t>(lock, 0, PLAT_RELEASE);
  noteReleased(rank);
}
