// The lock order (contextLock before registryLock), checked in debug builds.
#include <gtest/gtest.h>

#include "context/spin.h"

namespace {

volatile int32_t contextWord;
volatile int32_t registryWord;

TEST(LockOrder, TheRegistryLockBeforeTheContextLockStopsADebugBuild) {
  spinAcquire(&contextWord, SPIN_RANK_CONTEXT);
  spinAcquire(&registryWord, SPIN_RANK_REGISTRY);
  spinRelease(&registryWord, SPIN_RANK_REGISTRY);
  spinRelease(&contextWord, SPIN_RANK_CONTEXT);
  // Alone, either lock may be taken again.
  spinAcquire(&registryWord, SPIN_RANK_REGISTRY);
  spinRelease(&registryWord, SPIN_RANK_REGISTRY);
#ifdef NDEBUG
  GTEST_SKIP() << "release builds keep no record of held locks";
#else
  EXPECT_DEATH(
      {
        spinAcquire(&registryWord, SPIN_RANK_REGISTRY);
        spinAcquire(&contextWord, SPIN_RANK_CONTEXT);
      },
      "out of order");
#endif
}

}  // namespace
