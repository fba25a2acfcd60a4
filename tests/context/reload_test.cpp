// A host that loads the shared library, uses it and unloads it again, over
// and over: each round must give back what it took from the process, kernel
// blocks and thread-specific keys alike.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>

#include <vector>

#include "context_fixture.h"
#include "support/harness.h"

namespace {

// Keys the process can still make.
int freeThreadKeys() {
  std::vector<pthread_key_t> keys(PTHREAD_KEYS_MAX);
  size_t made = 0;
  while (made < keys.size() && pthread_key_create(&keys[made], nullptr) == 0) made++;
  for (size_t i = 0; i < made; i++) pthread_key_delete(keys[i]);
  return static_cast<int>(made);
}

TEST(SharedModuleReload, EachRoundGivesBackWhatItTook) {
  const int32_t blocks = kernOutstandingBlocks();
  const int keys = freeThreadKeys();
  for (int round = 0; round < 20; round++) {
    void *lib = dlopen(XBM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << "round " << round << ": " << dlerror();
    infoThroughLibrary(reinterpret_cast<FltInfoEntry>(dlsym(lib, "fltInfo")));
    ASSERT_EQ(dlclose(lib), 0);
  }
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
  EXPECT_EQ(freeThreadKeys(), keys) << "thread-specific keys left behind";
}

}  // namespace
