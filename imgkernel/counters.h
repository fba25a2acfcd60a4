// Counters of the kernel stand-in that every thread bumps on every request:
// each thread counts on a cache line of its own (threads beyond the number of
// shards share one), and reading a counter sums the shards, so that loads on
// many threads never write a line that another core holds.
#ifndef IMGKERNEL_COUNTERS_H
#define IMGKERNEL_COUNTERS_H

#include <stdint.h>

#include "platform/compiler.h"

enum KernCounter {
  kernBlocks,       // blocks taken and not yet given back
  kernAllocations,  // allocations made
  kernApplies,      // kernApplyValue calls
  kernStreamsOpen,  // default streams open
  kernSystemCalls,  // system calls of the default streams
  kernCounterCount
};

enum { kernCounterShards = 64 };

struct alignas(64) KernCounterShard {
  int64_t value[kernCounterCount];
};

// The calling thread's shard.
KernCounterShard *kernShard();

inline void kernCount(KernCounter counter, int64_t delta) {
  platAtomicAdd(&kernShard()->value[counter], delta, PLAT_RELAXED);
}

// The sum over all shards; exact when no thread counts meanwhile.
int64_t kernCounted(KernCounter counter);
void kernClearCount(KernCounter counter);

#endif
