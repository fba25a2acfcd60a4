// The platform's services on Windows: the writable test on pages of every
// kind (its query must not swallow a guard page), its cache, the temporary
// directory and the thread identity.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "context/registry.h"
#include "context/testing.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace {

// Checks the platform functions by comparing their answers with what Windows itself reports. Pages
// owns one VirtualAlloc region for the length of a test and hands its base to platIsWritable. That
// function's cache and the failures armed by the platTestFail calls outlast a single call, so the
// order of the lines within a test matters.
struct Pages {
  char *base;
  // The default is two pages of 4096, the 8192 bytes the tests pass as a length. MEM_RESERVE alone
  // gives addresses without storage.
  explicit Pages(DWORD protect, DWORD type = MEM_COMMIT | MEM_RESERVE, SIZE_T count = 2)
      : base(static_cast<char *>(VirtualAlloc(nullptr, count * 4096, type, protect))) {}
  // MEM_RELEASE takes size 0 and frees the whole region.
  ~Pages() { VirtualFree(base, 0, MEM_RELEASE); }
};

TEST(WindowsWritable, TellsWritablePagesFromTheRest) {
  Pages rw(PAGE_READWRITE), ro(PAGE_READONLY), reserved(PAGE_READWRITE, MEM_RESERVE);
  Pages guarded(PAGE_READWRITE | PAGE_GUARD);
  ASSERT_TRUE(rw.base && ro.base && reserved.base && guarded.base);
  char onStack[300];
  EXPECT_TRUE(platIsWritable(rw.base, 8192));
  EXPECT_TRUE(platIsWritable(onStack, sizeof onStack));
  EXPECT_FALSE(platIsWritable(ro.base, 1));
  EXPECT_FALSE(platIsWritable(reserved.base, 1));
  // 8000 + 200 is 8200, so 8 bytes lie beyond the region's 8192.
  EXPECT_FALSE(platIsWritable(rw.base + 8000, 200)) << "runs past the region";
  EXPECT_FALSE(platIsWritable(nullptr, 1));
  EXPECT_TRUE(platIsWritable(ro.base, 0));

  // Touching a guard page would clear PAGE_GUARD, so the flag is read back below to show that the
  // page was not touched.
  EXPECT_FALSE(platIsWritable(guarded.base, 16));
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(guarded.base, &info, sizeof info), sizeof info);
  EXPECT_TRUE(info.Protect & PAGE_GUARD) << "the test left the guard page in place";

  // Arms one failure: the next query is refused, the one after it succeeds.
  platTestFailWritable(1);
  EXPECT_FALSE(platIsWritable(rw.base, 1));
  EXPECT_TRUE(platIsWritable(rw.base, 1));
}

// A region found writable is trusted until a refused range empties the table.
TEST(WindowsWritable, ARefusalForgetsWhatTheCacheKnew) {
  Pages pages(PAGE_READWRITE), other(PAGE_READONLY);
  ASSERT_TRUE(platIsWritable(pages.base, 100));
  DWORD old;
  ASSERT_TRUE(VirtualProtect(pages.base, 8192, PAGE_READONLY, &old));
  EXPECT_TRUE(platIsWritable(pages.base, 100)) << "a cached region is trusted";
  // This refusal empties the cache; without it the next line would still get the remembered
  // answer.
  EXPECT_FALSE(platIsWritable(other.base, 1));
  EXPECT_FALSE(platIsWritable(pages.base, 100)) << "asked afresh after the refusal";
}

TEST(WindowsPlatform, TempPathAndThreadIdentityAreTheSystems) {
  char expected[MAX_PATH + 1], have[260];
  const DWORD length = GetTempPathA(sizeof expected, expected);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(platTempPath(sizeof have, have), length);
  EXPECT_STREQ(have, expected);
  // A fitting answer leaves out the terminator, while the size needed counts it.
  EXPECT_EQ(platTempPath(2, have), length + 1) << "the size it needs";
  platTestFailTempPath(1);
  EXPECT_EQ(platTempPath(sizeof have, have), 0u);

  EXPECT_EQ(platCurrentThreadId(), GetCurrentThreadId());
  EXPECT_EQ(platCurrentThread(), reinterpret_cast<FltValue>(GetCurrentThread()));
  EXPECT_EQ(platMainModule(), reinterpret_cast<FltValue>(GetModuleHandleA(nullptr)));
  uint32_t other = 0;
  // join makes the write to other visible before it is compared.
  std::thread([&] { other = platCurrentThreadId(); }).join();
  EXPECT_NE(other, platCurrentThreadId());
}

// A thread's per-thread records go at its thread detach, after the module
// has dropped its context.
TEST(WindowsPlatform, ThreadEndsFreeThePerThreadRecords) {
  // Runs before the count is taken, so a record made for this thread belongs to the baseline.
  ctxCurrent();
  const int32_t before = platTestThreadStates();
  // One record leaked per thread would add 500 to the count.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i) threads.emplace_back([] { EXPECT_TRUE(ctxCreate()); });
    for (std::thread &t : threads) t.join();
  }
  EXPECT_EQ(platTestThreadStates(), before);
  EXPECT_EQ(ctxCount(), 1);
  regRelease(false);
}

}  // namespace
