// The kernel stand-in's memory, palette and value controls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imgkernel/imgkernel.h"

namespace {

TEST(KernelMemory, BlocksAreCountedUntilGivenBack) {
  int32_t outstanding = kernOutstandingBlocks();
  uint32_t count = kernAllocationCount();

  auto *plain = static_cast<uint8_t *>(kernAlloc(10));
  auto *zeroed = static_cast<uint8_t *>(kernAllocZeroed(4096, 1));
  void *empty = kernAlloc(0);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_NE(empty, nullptr) << "a 0-byte request must not look like a failure";
  std::memset(plain, 0xAB, 10);
  EXPECT_EQ(std::vector<uint8_t>(zeroed, zeroed + 4096), std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(kernOutstandingBlocks(), outstanding + 3);
  EXPECT_EQ(kernAllocationCount(), count + 3);

  kernFree(plain);
  kernFree(zeroed);
  kernFree(empty);
  // Freeing null is allowed and must not lower the count, or the comparison below would be one
  // off.
  kernFree(nullptr);
  EXPECT_EQ(kernOutstandingBlocks(), outstanding);
}

TEST(KernelMemory, ArmedFaultFailsTheNthAllocationOnce) {
  for (uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    int32_t outstanding = kernOutstandingBlocks();
    kernFailAllocation(n);
    std::vector<void *> blocks;
    // Both kinds of allocation take turns, so they must share one countdown: with n = 3 the third
    // call fails, whichever kind it is, and the fourth works again.
    for (int i = 0; i < 6; ++i) blocks.push_back(i % 2 ? kernAllocZeroed(8, 1) : kernAlloc(8));
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i] == nullptr, i + 1 == n) << "allocation " << i + 1;
    }
    EXPECT_EQ(kernOutstandingBlocks(), outstanding + 5) << "a failed allocation holds nothing";
    // The list includes the null of the failed call, which the free has to accept.
    for (void *b : blocks) kernFree(b);
    EXPECT_EQ(kernOutstandingBlocks(), outstanding);
  }
}

TEST(KernelMemory, DisarmedFaultNeverFires) {
  kernFailAllocation(2);
  // Zero takes back the fault set just before. Four allocations follow, enough to pass the second,
  // where it would have struck.
  kernFailAllocation(0);
  for (int i = 0; i < 4; ++i) {
    void *b = kernAlloc(1);
    EXPECT_NE(b, nullptr);
    kernFree(b);
  }
}

struct PaletteCase {
  const char *name;
  int32_t count;
  bool withEntries;
  int32_t result;
  int32_t colorCount;  // 99: left as it was
  // The table holds two entries: a count of 3 stores two and answers 2. On refusal, with -1, both
  // the count and the table must stay as they were.
  int stored;          // entries that must have been copied
};

TEST(KernelPalette, StoresWhatTheTableHolds) {
  const uint8_t entries[3][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {1, 2, 3, 4}};
  const PaletteCase cases[] = {
      {"two", 2, true, 2, 2, 2},
      {"one", 1, true, 1, 1, 1},
      {"none", 0, false, 0, 0, 0},
      {"more than it holds", 3, true, 2, 2, 2},
      {"negative count", -1, true, -1, 99, 0},
      {"no entries", 2, false, -1, 99, 0},
  };
  for (const PaletteCase &c : cases) {
    SCOPED_TRACE(c.name);
    ImageDesc image{};
    image.colorCount = 99;
    std::memset(image.colorTable, 0xEE, sizeof image.colorTable);
    EXPECT_EQ(kernSetPalette(&image, c.withEntries ? &entries[0][0] : nullptr, c.count), c.result);
    EXPECT_EQ(image.colorCount, c.colorCount);
    for (int e = 0; e < 2; ++e) {
      // Entries beyond the stored ones must still carry the 0xEE filling, so a single entry must
      // not blank the second.
      const uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
      EXPECT_EQ(std::memcmp(image.colorTable[e], e < c.stored ? entries[e] : untouched, 4), 0)
          << "entry " << e;
    }
  }
  EXPECT_EQ(kernSetPalette(nullptr, &entries[0][0], 2), -1);
}

TEST(KernelValues, CallsAreCountedAndTheValueAnswered) {
  // The reset also sets the value that queries will answer.
  kernResetValueStats(42);
  EXPECT_EQ(kernQueryValue(), 42);
  EXPECT_EQ(kernInitialize(), 1);
  EXPECT_EQ(kernInitialize(), 1);
  EXPECT_EQ(kernApplyValue(7), 1);
  EXPECT_EQ(kernApplyValue(-3), 1);
  KernValueStats stats{};
  kernGetValueStats(&stats);
  EXPECT_EQ(stats.initializeCalls, 2u);
  EXPECT_EQ(stats.queryCalls, 1u);
  EXPECT_EQ(stats.applyCalls, 2u);
  // The last value is kept, not a sum or the largest, and negative ones count too.
  EXPECT_EQ(stats.lastApplied, -3);
  EXPECT_EQ(stats.queryValue, 42);

  kernResetValueStats(0);
  kernGetValueStats(&stats);
  EXPECT_EQ(stats.initializeCalls + stats.queryCalls + stats.applyCalls, 0u);
  EXPECT_EQ(stats.lastApplied, 0);
  EXPECT_EQ(kernQueryValue(), 0);
}

}  // namespace
