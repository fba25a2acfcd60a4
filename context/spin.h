// spin.h -- the spin lock behind contextLock and registryLock: a 32-bit word,
// 0 when free; not re-entrant.
//
// Lock order: contextLock before registryLock. Each lock is taken with its
// rank; in debug builds a thread that takes a lock while it holds one of the
// same or a later rank fails an assertion. Release builds keep no record.
#ifndef XBM_CONTEXT_SPIN_H
#define XBM_CONTEXT_SPIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The module's locks, in the order they may be taken.
typedef enum SpinRank {
  SPIN_RANK_CONTEXT = 0,  // contextLock
  SPIN_RANK_REGISTRY = 1  // registryLock
} SpinRank;

void spinAcquire(volatile int32_t *lock, SpinRank rank);
void spinRelease(volatile int32_t *lock, SpinRank rank);
// In a forked child, frees a lock that the forking thread held across the fork.
void spinResetInChild(volatile int32_t *lock, SpinRank rank);

#ifdef __cplusplus
}
#endif

#endif  // XBM_CONTEXT_SPIN_H
