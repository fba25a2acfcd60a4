// The shards behind the stand-in's counters.
#include "imgkernel/counters.h"

namespace {

KernCounterShard shards[kernCounterShards];
uint32_t shardsHanded;  // threads given a shard so far

// A thread's shard is fixed at its first count. The general-dynamic model,
// because hosts may load the library with dlopen.
thread_local KernCounterShard *threadShard __attribute__((tls_model("global-dynamic")));

}  // namespace

KernCounterShard *kernShard() {
  KernCounterShard *shard = threadShard;
  if (!shard) {
    const uint32_t n = __atomic_fetch_add(&shardsHanded, 1, __ATOMIC_RELAXED);
    shard = threadShard = &shards[n % kernCounterShards];
  }
  return shard;
}

int64_t kernCounted(KernCounter counter) {
  int64_t sum = 0;
  for (const KernCounterShard &shard : shards)
    sum += __atomic_load_n(&shard.value[counter], __ATOMIC_RELAXED);
  return sum;
}

void kernClearCount(KernCounter counter) {
  for (KernCounterShard &shard : shards)
    __atomic_store_n(&shard.value[counter], 0, __ATOMIC_RELAXED);
}
