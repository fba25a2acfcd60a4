// The platform's atomics and writable test under concurrent callers.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/window.h"

namespace {

// Six threads change one counter and test memory of known protection while another thread keeps
// mapping and unmapping a page, so right answers must hold while the process's mappings change.
// Wrong answers are counted and checked after all threads have joined. Each round adds 1, takes 1
// away and adds 1, a net gain of 1, so the counter ends at 6 * 2000 = 12000.
TEST(PlatformThreaded, CountersAndWritableTestHoldUnderConcurrency) {
  constexpr int kThreads = 6, kRounds = 2000;
  const size_t page = size_t(getpagesize());
  void *readOnly = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(readOnly, MAP_FAILED);
  volatile int32_t counter = 0;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};

  // Keeps the mappings changing so that readers meet table refreshes.
  std::thread churn([&] {
    while (!done.load()) {
      void *m = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) continue;
      if (!platIsWritable(m, page)) wrong++;
      munmap(m, page);
      platSpinPause();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<char> own(300);
      for (int i = 0; i < kRounds; ++i) {
        platAtomicIncrement(&counter);
        if (!platIsWritable(own.data(), own.size())) wrong++;
        if (i % 100 == 0 && platIsWritable(readOnly, 1)) wrong++;
        platAtomicDecrement(&counter);
        platAtomicIncrement(&counter);
      }
    });
  }
  for (auto &th : threads) th.join();
  // Set only after the other threads have finished, so the mappings keep changing throughout their
  // work.
  done = true;
  churn.join();
  munmap(readOnly, page);
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
