// The kernel's first-use preparation and its one value: nothing to prepare
// here, so the calls are only counted for tests to observe.
#include "imgkernel/imgkernel.h"

static KernValueStats valueStats;

int32_t FLT_CALL kernInitialize(void) {
  __atomic_add_fetch(&valueStats.initializeCalls, 1, __ATOMIC_RELAXED);
  return 1;
}

int32_t FLT_CALL kernQueryValue(void) {
  __atomic_add_fetch(&valueStats.queryCalls, 1, __ATOMIC_RELAXED);
  return __atomic_load_n(&valueStats.queryValue, __ATOMIC_RELAXED);
}

int32_t FLT_CALL kernApplyValue(int32_t value) {
  __atomic_store_n(&valueStats.lastApplied, value, __ATOMIC_RELAXED);
  __atomic_add_fetch(&valueStats.applyCalls, 1, __ATOMIC_RELAXED);
  return 1;
}

void kernGetValueStats(KernValueStats *stats) {
  if (!stats) return;
  stats->initializeCalls = __atomic_load_n(&valueStats.initializeCalls, __ATOMIC_RELAXED);
  stats->queryCalls = __atomic_load_n(&valueStats.queryCalls, __ATOMIC_RELAXED);
  stats->applyCalls = __atomic_load_n(&valueStats.applyCalls, __ATOMIC_RELAXED);
  stats->lastApplied = __atomic_load_n(&valueStats.lastApplied, __ATOMIC_RELAXED);
  stats->queryValue = __atomic_load_n(&valueStats.queryValue, __ATOMIC_RELAXED);
}

void kernResetValueStats(int32_t queryValue) {
  __atomic_store_n(&valueStats.initializeCalls, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&valueStats.queryCalls, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&valueStats.applyCalls, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&valueStats.lastApplied, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&valueStats.queryValue, queryValue, __ATOMIC_RELAXED);
}
