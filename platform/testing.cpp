// The test controls: faults armed by tests, counted off by the calls they
// make fail.
#include "platform/testing.h"

#include "platform/compiler.h"
#include "platform/internal.h"

namespace {

int32_t tempPathFaults;
int32_t writableFaults;

// Counts one armed fault off; true when the call is to fail.
bool takeFault(int32_t *faults) {
  int32_t n = platAtomicLoad(faults, PLAT_RELAXED);
  while (n > 0) {
    if (platAtomicCompareExchange(faults, &n, n - 1, PLAT_RELAXED)) return true;
  }
  return false;
}

}  // namespace

bool platTakeTempPathFault(void) { return takeFault(&tempPathFaults); }

bool platTakeWritableFault(void) { return takeFault(&writableFaults); }

void platTestFailTempPath(int32_t n) {
  platAtomicStore(&tempPathFaults, n > 0 ? n : 0, PLAT_RELAXED);
}

void platTestFailWritable(int32_t n) {
  platAtomicStore(&writableFaults, n > 0 ? n : 0, PLAT_RELAXED);
}
