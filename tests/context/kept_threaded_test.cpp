// A thread keeps the answer of its last context lookup: every way an entry
// can go makes that answer stale at once, whichever thread drops it, and a
// drop never frees a record while its own thread copies settings into it.
// Also run under ThreadSanitizer.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "context_fixture.h"
#include "support/harness.h"

namespace {

using xbmtest::MemStreams;

class KeptLookupThreadedTest : public ContextTest {};

TEST_F(KeptLookupThreadedTest, EveryDropMakesTheKeptAnswerStale) {
  // The thread's own drop, as its end does it.
  ASSERT_NE(ctxCurrent(), ctxFallback());
  regRelease(0);
  EXPECT_EQ(ctxGet(), nullptr);

  // The last process detach on another thread, while this thread lives on.
  ThreadContext *mine = ctxCurrent();
  ASSERT_EQ(ctxGet(), mine);
  onThread([] { regRelease(1); });
  EXPECT_EQ(ctxGet(), nullptr);
  ThreadContext *fresh = ctxCurrent();
  EXPECT_NE(fresh, ctxFallback());
  EXPECT_EQ(ctxGet(), fresh);
  EXPECT_EQ(ctxCount(), 1);

  // Another thread's end drops only its own entry: this answer still holds.
  onThread([] { ctxCurrent(); });
  EXPECT_EQ(ctxGet(), fresh);
  EXPECT_EQ(field(fresh->openRoutine), &kernOpen);
}

TEST_F(KeptLookupThreadedTest, DropsWhileTheOwnerCopiesSettings) {
  constexpr int kApplies = 3000, kDrops = 300;
  std::atomic<bool> started{false};
  std::thread owner([&] {
    MemStreams ms;
    started = true;
    for (int i = 0; i < kApplies; ++i) {
      ms.settings.copiedSetting1 = i;
      ctxApplySettings(&ms.settings);
    }
    regRelease(0);
  });
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < kDrops; ++i) regRelease(1);
  owner.join();
  EXPECT_EQ(ctxCount(), 0);
  EXPECT_EQ(blocks(), 0);
}

}  // namespace
