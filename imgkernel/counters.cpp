// The shards behind the stand-in's counters.
#include "imgkernel/counters.h"

namespace {

KernCounterShard shards[kernCounterShards];
uint32_t shardsHanded;  // threads given a shard so far

// A thread's shard is fixed at its first count. The general-dynamic model,
// because hosts may load the library with dlopen.
PLAT_THREAD_LOCAL KernCounterShard *threadShard;

}  // namespace

KernCounterShard *kernShard() {
  KernCounterShard *shard = threadShard;
  if (!shard) {
    const uint32_t n = platAtomicAdd<uint32_t>(&shardsHanded, 1, PLAT_RELAXED) - 1;
    shard = threadShard = &shards[n % kernCounterShards];
  }
  return shard;
}

int64_t kernCounted(KernCounter counter) {
  int64_t sum = 0;
  for (const KernCounterShard &shard : shards)
    sum += platAtomicLoad(&shard.value[counter], PLAT_RELAXED);
  return sum;
}

void kernClearCount(KernCounter counter) {
  for (KernCounterShard &shard : shards) platAtomicStore(&shard.value[counter], 0, PLAT_RELAXED);
}
