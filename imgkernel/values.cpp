// The kernel's first-use preparation and its one value: nothing to prepare
// here, so the calls are only counted for tests to observe.
#include "imgkernel/imgkernel.h"

#include "imgkernel/counters.h"

namespace {

// applyCalls is counted in the shards; the other calls are rare.
KernValueStats valueStats;

}  // namespace

int32_t FLT_CALL kernInitialize(void) {
  platAtomicAdd(&valueStats.initializeCalls, 1, PLAT_RELAXED);
  return 1;
}

int32_t FLT_CALL kernQueryValue(void) {
  platAtomicAdd(&valueStats.queryCalls, 1, PLAT_RELAXED);
  return platAtomicLoad(&valueStats.queryValue, PLAT_RELAXED);
}

// Called twice per request from any number of threads at once. The value is
// written only when it changes, so that threads applying the same value
// leave its cache line shared.
int32_t FLT_CALL kernApplyValue(int32_t value) {
  if (platAtomicLoad(&valueStats.lastApplied, PLAT_RELAXED) != value)
    platAtomicStore(&valueStats.lastApplied, value, PLAT_RELAXED);
  kernCount(kernApplies, 1);
  return 1;
}

void kernGetValueStats(KernValueStats *stats) {
  if (!stats) return;
  stats->initializeCalls = platAtomicLoad(&valueStats.initializeCalls, PLAT_RELAXED);
  stats->queryCalls = platAtomicLoad(&valueStats.queryCalls, PLAT_RELAXED);
  stats->applyCalls = static_cast<uint32_t>(kernCounted(kernApplies));
  stats->lastApplied = platAtomicLoad(&valueStats.lastApplied, PLAT_RELAXED);
  stats->queryValue = platAtomicLoad(&valueStats.queryValue, PLAT_RELAXED);
}

void kernResetValueStats(int32_t queryValue) {
  platAtomicStore(&valueStats.initializeCalls, 0, PLAT_RELAXED);
  platAtomicStore(&valueStats.queryCalls, 0, PLAT_RELAXED);
  kernClearCount(kernApplies);
  platAtomicStore(&valueStats.lastApplied, 0, PLAT_RELAXED);
  platAtomicStore(&valueStats.queryValue, queryValue, PLAT_RELAXED);
}
