// The kernel's first-use preparation and its one value: nothing to prepare
// here, so the calls are only counted for tests to observe.
#include "imgkernel/imgkernel.h"

#include "imgkernel/counters.h"

// applyCalls is counted in the shards; the other calls are rare.
static KernValueStats valueStats;

int32_t FLT_CALL kernInitialize(void) {
  __atomic_add_fetch(&valueStats.initializeCalls, 1, __ATOMIC_RELAXED);
  return 1;
}

int32_t FLT_CALL kernQueryValue(void) {
  __atomic_add_fetch(&valueStats.queryCalls, 1, __ATOMIC_RELAXED);
  return __atomic_load_n(&valueStats.queryValue, __ATOMIC_RELAXED);
}

// Called twice per request from any number of threads at once. The value is
// written only when it changes, so that threads applying the same value
// leave its cache line shared.
int32_t FLT_CALL kernApplyValue(int32_t value) {
  if (__atomic_load_n(&valueStats.lastApplied, __ATOMIC_RELAXED) != value)
    __atomic_store_n(&valueStats.lastApplied, value, __ATOMIC_RELAXED);
  kernCount(kernApplies, 1);
  return 1;
}

void kernGetValueStats(KernValueStats *stats) {
  if (!stats) return;
  stats->initializeCalls = __atomic_load_n(&valueStats.initializeCalls, __ATOMIC_RELAXED);
  stats->queryCalls = __atomic_load_n(&valueStats.queryCalls, __ATOMIC_RELAXED);
  stats->applyCalls = (uint32_t)kernCounted(kernApplies);
  stats->lastApplied = __atomic_load_n(&valueStats.lastApplied, __ATOMIC_RELAXED);
  stats->queryValue = __atomic_load_n(&valueStats.queryValue, __ATOMIC_RELAXED);
}

void kernResetValueStats(int32_t queryValue) {
  __atomic_store_n(&valueStats.initializeCalls, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&valueStats.queryCalls, 0, __ATOMIC_RELAXED);
  kernClearCount(kernApplies);
  __atomic_store_n(&valueStats.lastApplied, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&valueStats.queryValue, queryValue, __ATOMIC_RELAXED);
}
