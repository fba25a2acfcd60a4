// Several threads use their own default streams and allocate at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "imgkernel/imgkernel.h"
#include "support/harness.h"

namespace {

// Eight threads each write a text to their own file, rewind, read it back and compare, with one
// allocation held during every round. The text differs per thread, so bytes that strayed between
// streams would show. Threads only count failures; the assertions run after the join, when the
// block and stream counts must be back at their starting values and the allocation count up by 8 *
// 10 = 80.
TEST(KernelThreaded, OwnStreamsAndAllocationsDoNotInterfere) {
  constexpr int kThreads = 8, kRounds = 10;
  int32_t blocks = kernOutstandingBlocks(), streams = kernOpenStreams();
  uint32_t allocations = kernAllocationCount();
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    paths.push_back(xbmtest::writeTempFile("t" + std::to_string(t), ""));
  }

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string content;
      for (int i = 0; i < 20000; ++i) content += char('a' + (i * (t + 3)) % 26);
      for (int round = 0; round < kRounds; ++round) {
        void *block = kernAlloc(uint32_t(100 + t));
        StreamHandle h = kernOpen(paths[size_t(t)].c_str(), 2 | 256 | 512, 128, 0);
        bool ok = block && h >= 0;
        // 20000 bytes take 25 full pieces of 777 and a last one of 575.
        for (size_t at = 0; ok && at < content.size(); at += 777) {
          int32_t n = int32_t(std::min<size_t>(777, content.size() - at));
          ok = kernWrite(h, content.data() + at, n, 0) == n;
        }
        ok = ok && kernSeek(h, 0, 0, 0) == 0;
        std::string back(content.size(), '\0');
        ok = ok && kernRead(h, back.data(), int32_t(back.size()), 0) == int32_t(back.size());
        ok = ok && back == content;
        // The close stands before ok, so it runs even after a failed step and the stream count
        // still balances.
        ok = kernClose(h, 0) == 0 && ok;
        kernFree(block);
        if (!ok) failures++;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
  EXPECT_EQ(kernOpenStreams(), streams);
  EXPECT_EQ(kernAllocationCount(), allocations + kThreads * kRounds);
}

}  // namespace
