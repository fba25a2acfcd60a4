// The shared library as a host loads it: a thread's end drops the context it
// made there, and unloading drops the rest and leaves no notification behind
// for threads that end afterwards.
#include <dlfcn.h>

#include <condition_variable>
#include <mutex>

#include "context_fixture.h"
#include "support/harness.h"

namespace {

TEST(SharedModule, ThreadEndAndUnloadDropContexts) {
  const int32_t base = kernOutstandingBlocks();
  void *lib = dlopen(XBM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto info = reinterpret_cast<FltInfoEntry>(dlsym(lib, "fltInfo"));
  ASSERT_NE(info, nullptr);

  onThread([&] {
    infoThroughLibrary(info);
    EXPECT_EQ(kernOutstandingBlocks(), base + 3) << "record, slot, entry";
  });
  EXPECT_EQ(kernOutstandingBlocks(), base) << "the thread's end dropped its context";

  // This thread outlives the library.
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  std::thread late([&] {
    infoThroughLibrary(info);
    std::unique_lock<std::mutex> lock(m);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 1; });
  }
  EXPECT_EQ(kernOutstandingBlocks(), base + 3);
  EXPECT_EQ(dlclose(lib), 0);
  EXPECT_EQ(dlopen(XBM_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
  EXPECT_EQ(kernOutstandingBlocks(), base) << "the process detach dropped every context";
  {
    std::lock_guard<std::mutex> lock(m);
    stage = 2;
  }
  cv.notify_all();
  late.join();  // a notification into the unloaded code would crash here
}

}  // namespace
