// Memory of the kernel stand-in: the C allocator, with counters and a one-shot
// fault that tests use to prove every failure path gives back what it took.
#include "imgkernel/imgkernel.h"

#include <stdlib.h>

static int32_t outstandingBlocks;
static uint32_t allocationCount;
// Allocation number (as counted by allocationCount) that fails; 0 when none.
static uint32_t failingAllocation;

// Counts an allocation and answers whether it is the one armed to fail. The
// count gives every allocation a distinct number, so exactly one of several
// concurrent allocations can match, and the exchange disarms it.
static bool takeAllocation(void) {
  uint32_t number = __atomic_add_fetch(&allocationCount, 1, __ATOMIC_RELAXED);
  uint32_t armed = __atomic_load_n(&failingAllocation, __ATOMIC_RELAXED);
  return armed != 0 && armed == number &&
         __atomic_compare_exchange_n(&failingAllocation, &armed, 0, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED);
}

static void *countBlock(void *block) {
  if (block) __atomic_add_fetch(&outstandingBlocks, 1, __ATOMIC_RELAXED);
  return block;
}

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
  __atomic_sub_fetch(&outstandingBlocks, 1, __ATOMIC_RELAXED);
  free(block);
}

void kernFailAllocation(uint32_t n) {
  uint32_t target = n ? __atomic_load_n(&allocationCount, __ATOMIC_RELAXED) + n : 0;
  __atomic_store_n(&failingAllocation, target, __ATOMIC_RELAXED);
}

int32_t kernOutstandingBlocks(void) {
  return __atomic_load_n(&outstandingBlocks, __ATOMIC_RELAXED);
}

uint32_t kernAllocationCount(void) { return __atomic_load_n(&allocationCount, __ATOMIC_RELAXED); }
