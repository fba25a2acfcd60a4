// Memory of the kernel stand-in: the C allocator, with counters and a one-shot
// fault that tests use to prove every failure path gives back what it took.
#include "imgkernel/imgkernel.h"

#include <stdlib.h>

#include "imgkernel/counters.h"

namespace {

// Allocations still to pass before the armed one fails; 0 when none is armed.
uint32_t allocationsToFail;

// Counts an allocation and answers whether it is the one armed to fail. While
// a fault is armed each allocation takes one step of the countdown, so
// exactly one of several concurrent allocations takes the last; otherwise the
// countdown is only read.
bool takeAllocation(void) {
  kernCount(kernAllocations, 1);
  uint32_t left = platAtomicLoad(&allocationsToFail, PLAT_RELAXED);
  while (left != 0) {
    if (platAtomicCompareExchange(&allocationsToFail, &left, left - 1, PLAT_RELAXED))
      return left == 1;
  }
  return false;
}

void *countBlock(void *block) {
  if (block) kernCount(kernBlocks, 1);
  return block;
}

}  // namespace

// A request for 0 bytes still gets a block of its own, so that null always
// means failure to the caller.
void *FLT_CALL kernAlloc(uint32_t size) {
  if (takeAllocation()) return nullptr;
  return countBlock(malloc(size ? size : 1));
}

// The second argument is always 1 at the boundary and carries no meaning here.
void *FLT_CALL kernAllocZeroed(uint32_t size, int32_t) {
  if (takeAllocation()) return nullptr;
  return countBlock(calloc(size ? size : 1, 1));
}

void FLT_CALL kernFree(void *block) {
  if (!block) return;
  kernCount(kernBlocks, -1);
  free(block);
}

void kernFailAllocation(uint32_t n) { platAtomicStore(&allocationsToFail, n, PLAT_RELAXED); }

int32_t kernOutstandingBlocks(void) { return static_cast<int32_t>(kernCounted(kernBlocks)); }

uint32_t kernAllocationCount(void) { return static_cast<uint32_t>(kernCounted(kernAllocations)); }
