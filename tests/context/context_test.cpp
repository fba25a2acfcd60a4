// Thread contexts: created on first need with the defaults, one per thread,
// filled from a host's block (fourteen words, the kernel value forwarded),
// dropped at the thread's end, the first-use steps repeated after the last
// one went, and every allocation failure leaving no trace.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "context_fixture.h"
#include "kernel/kernel.h"
#include "support/harness.h"

namespace {
// The separator that ends the system's temporary directory.
#if defined(_WIN32)
constexpr char kDirSeparator = '\\';
#else
constexpr char kDirSeparator = '/';
#endif
}  // namespace

namespace {

using xbmtest::MemStreams;

int32_t FLT_CALL neverCalled(int32_t, uint32_t, FltValue) { return 1; }

// Each call takes a fresh copy of the kernel's counters, so a test that needs a change over time
// must save the earlier figures itself.
KernValueStats stats() {
  KernValueStats s;
  kernGetValueStats(&s);
  return s;
}

class ContextRecordTest : public ContextTest {};

TEST_F(ContextRecordTest, NewContextHoldsTheDefaults) {
  ThreadContext *ctx = ctxCurrent();
  // ctxCurrent answers the shared fallback record when no context can be made. Stopping here keeps
  // the checks below from judging that record instead of a new one.
  ASSERT_NE(ctx, ctxFallback());
  EXPECT_EQ(ctxGet(), ctx);
  EXPECT_EQ(ctxCount(), 1);

  EXPECT_EQ(field(ctx->openRoutine), &kernOpen);
  EXPECT_EQ(field(ctx->readRoutine), &kernRead);
  EXPECT_EQ(field(ctx->writeRoutine), &kernWrite);
  EXPECT_EQ(field(ctx->seekRoutine), &kernSeek);
  EXPECT_EQ(field(ctx->closeRoutine), &kernClose);
  const FltValue userData[] = {ctx->openUserData, ctx->readUserData, ctx->writeUserData,
                               ctx->seekUserData, ctx->closeUserData};
  for (FltValue v : userData) EXPECT_EQ(v, 0u);
  const int32_t settings[] = {ctx->copiedSetting1, ctx->copiedSetting2, ctx->copiedSetting3,
                              ctx->copiedSetting4, ctx->localSetting1,  ctx->localSetting2,
                              ctx->localSetting3,  ctx->localSetting4,  ctx->localSetting5};
  // The order must match the settings array above, four copied settings before five local ones.
  // The loop's bound of 9 is the length of both.
  const int32_t want[] = {7, 150, 150, 1, INT32_MAX, 0, 0, -100, 1};
  for (size_t i = 0; i < 9; i++) EXPECT_EQ(settings[i], want[i]) << "setting " << i;

  // The bounded search turns an unterminated path into len == sizeof tempPath, which the second
  // assertion stops. A zero length has to stop as well, since len - 1 would wrap around and index
  // far outside the buffer.
  size_t len = strnlen(ctx->tempPath, sizeof ctx->tempPath);
  ASSERT_GT(len, 0u);
  ASSERT_LT(len, sizeof ctx->tempPath);
  EXPECT_EQ(ctx->tempPath[len - 1], kDirSeparator) << ctx->tempPath;
  EXPECT_EQ(ctx->kernelValue, kQueryValue);
  EXPECT_EQ(field(ctx->hotKeyWindow), nullptr);
  EXPECT_EQ(field(ctx->hotKeyRoutine), nullptr);

  KernValueStats s = stats();
  EXPECT_EQ(s.initializeCalls, 1u);
  EXPECT_EQ(s.queryCalls, 1u);
  EXPECT_EQ(s.applyCalls, 0u);
}

TEST_F(ContextRecordTest, ApplyCopiesTheFourteenWordsAndForwardsKernelValue) {
  MemStreams ms;
  HostSettings &host = ms.settings;
  // These four values differ from the defaults 7, 150, 150 and 1, so a setting that was not copied
  // shows up in the comparison below.
  host.copiedSetting1 = -1;
  host.copiedSetting2 = 2;
  host.copiedSetting3 = 3;
  host.copiedSetting4 = 4;
  host.kernelValue = 77;
  // Nothing outside the copied words may leak into the context.
  host.reservedHead = 99;
  // 55 is the default of no local setting, so a copy that ran past the fourteen words would change
  // the values checked at the end.
  host.localSetting1 = host.localSetting2 = host.localSetting3 = 55;
  host.localSetting4 = host.localSetting5 = 55;
  std::strcpy(host.tempPath, "C:\\host\\");
  host.reservedMiddle[2] = 99;
  host.hotKeyWindow = &host;
  host.hotKeyCode = 65;
  host.hotKeyRoutine = neverCalled;
  host.reservedTail[1] = 99;

  // The first call has to create the context and the second finds it. Both forward 77 to the
  // kernel, hence two apply calls, but the kernel's own value is queried once, at creation.
  ctxApplySettings(&host);
  ctxApplySettings(&host);
  ThreadContext *ctx = ctxGet();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(stats().applyCalls, 2u);
  EXPECT_EQ(stats().lastApplied, 77);
  EXPECT_EQ(stats().queryCalls, 1u);

  // The range starts at openRoutine and stops just before localSetting1: five routines, five user
  // data values and four settings. Comparing it as one run of bytes needs these fields to stay
  // adjacent and in the same order in both records.
  EXPECT_EQ(
      0, std::memcmp(&ctx->openRoutine, &host.openRoutine,
                     offsetof(HostSettings, localSetting1) - offsetof(HostSettings, openRoutine)))
      << "routines, user data and copied settings";
  EXPECT_EQ(ctx->reservedHead, 0);
  EXPECT_EQ(ctx->localSetting1, INT32_MAX);
  EXPECT_EQ(ctx->localSetting5, 1);
  // The host's path ends in a backslash, so where the separator is a slash this also shows that
  // the path was not copied.
  EXPECT_EQ(ctx->tempPath[strnlen(ctx->tempPath, sizeof ctx->tempPath) - 1], kDirSeparator);
  EXPECT_EQ(ctx->reservedMiddle[2], 0);
  EXPECT_EQ(field(ctx->hotKeyWindow), nullptr);
  EXPECT_EQ(ctx->hotKeyCode, 0);
  EXPECT_EQ(field(ctx->hotKeyRoutine), nullptr);
  EXPECT_EQ(ctx->reservedTail[1], 0);
  EXPECT_EQ(ctx->kernelValue, kQueryValue) << "the host's value goes to the kernel only";
}

TEST_F(ContextRecordTest, OwnRecordOrNoBlockDoesNothing) {
  ctxApplySettings(nullptr);
  EXPECT_EQ(ctxGet(), nullptr) << "a null block creates no context";
  EXPECT_EQ(ctxCount(), 0);

  ThreadContext *ctx = ctxCurrent();
  // 123 is neither the default nor a host value, so it survives only if the call below neither
  // resets nor refills the record.
  ctx->copiedSetting1 = 123;
  ctxApplySettings(ctx);
  EXPECT_EQ(stats().applyCalls, 0u);
  EXPECT_EQ(ctx->copiedSetting1, 123);
}

TEST_F(ContextRecordTest, EachThreadHasItsOwnRecordDroppedAtItsEnd) {
  ThreadContext *mine = ctxCurrent();
  MemStreams ms;
  ms.settings.copiedSetting1 = 31;
  onThread([&] {
    ctxApplySettings(&ms.settings);
    ThreadContext *theirs = ctxGet();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->copiedSetting1, 31);
    EXPECT_EQ(ctxCount(), 2);
    // This thread shares the slot the main thread already made, so it adds just a record and an
    // entry: 3 + 2 = 5. Its end gives those two back, which leaves the 3 checked below.
    EXPECT_EQ(blocks(), 5) << "two records, two entries, one slot";
  });
  // The loader's thread detach ran when the thread ended.
  EXPECT_EQ(ctxCount(), 1);
  EXPECT_EQ(ctxGet(), mine);
  EXPECT_EQ(mine->copiedSetting1, 7);
  EXPECT_EQ(field(mine->openRoutine), &kernOpen);
  EXPECT_EQ(blocks(), 3);
}

TEST_F(ContextRecordTest, LastContextGoneRepeatsFirstUse) {
  EXPECT_FALSE(hotKeyClassRegistered());
  ctxCurrent();
  EXPECT_TRUE(hotKeyClassRegistered());
  onThread([] { ctxCurrent(); });
  EXPECT_EQ(stats().initializeCalls, 1u) << "only the first context initialises";

  // An argument of 1 drops the entries of every thread, not just the caller's. The context dropped
  // here is the last one, so the window class and the slot go with it.
  regRelease(1);
  EXPECT_EQ(ctxCount(), 0);
  EXPECT_EQ(ctxGet(), nullptr);
  EXPECT_FALSE(hotKeyClassRegistered());
  EXPECT_EQ(blocks(), 0);

  ThreadContext *again = ctxCurrent();
  // The old address is not compared, because the allocator may hand the same block out again. The
  // counters and the class prove that this is a new first use.
  EXPECT_NE(again, ctxFallback());
  EXPECT_EQ(ctxGet(), again);
  EXPECT_EQ(stats().initializeCalls, 2u);
  EXPECT_TRUE(hotKeyClassRegistered());
  EXPECT_EQ(blocks(), 3) << "record, new slot, entry";
}

// Holds a context on a thread of its own until released.
class ContextHolder {
 public:
  // Returning only once ready_ is set guarantees that the context exists, so the test can take its
  // baseline counts right after construction.
  ContextHolder() : thread_([this] { run(); }) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~ContextHolder() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    // done_ is set under the lock before this call, so the waiting thread cannot miss it. The join
    // then keeps the mutex and the condition alive until the thread has finished with them.
    cv_.notify_all();
    thread_.join();
  }
  bool intact = false;  // set at the end: the thread still found its record

 private:
  void run() {
    // The context is made before ready_ is set. The wait below releases the mutex, which lets the
    // constructor go on while this thread keeps its record.
    ThreadContext *ctx = ctxCurrent();
    std::unique_lock<std::mutex> lock(m_);
    ready_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return done_; });
    intact = ctx != ctxFallback() && ctxGet() == ctx;
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false, done_ = false;
  // Declared last on purpose: members are initialised in declaration order, and the thread starts
  // using the mutex, the condition and both flags at once.
  std::thread thread_;
};

TEST_F(ContextRecordTest, EveryAllocationFailingLeavesNoTrace) {
  for (bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "another thread holds a context" : "no other context");
    auto holder = otherThread ? std::make_unique<ContextHolder>() : nullptr;
    const int32_t before = blocks();
    const int32_t countBefore = ctxCount();
    const uint32_t initBefore = stats().initializeCalls;
    const uint32_t queryBefore = stats().queryCalls;
    MemStreams ms;
    uint32_t n = 1;
    // Each turn fails the n-th allocation, until n lies beyond the last one a creation makes and
    // the context appears. The limit of 10 ends the loop should creation never succeed.
    for (;; n++) {
      ASSERT_LT(n, 10u);
      kernFailAllocation(n);
      ctxApplySettings(&ms.settings);
      // On the turn that succeeds the failure has not struck yet, so it is cleared before it can
      // hit a later allocation.
      kernFailAllocation(0);
      if (ctxGet()) break;
      EXPECT_EQ(ctxCount(), countBefore) << "allocation " << n;
      EXPECT_EQ(blocks(), before) << "allocation " << n;
      EXPECT_EQ(hotKeyClassRegistered(), otherThread) << "allocation " << n;
      EXPECT_EQ(stats().queryCalls, queryBefore) << "the kernel is asked only for a record kept";
    }
    EXPECT_EQ(n, otherThread ? 3u : 4u) << "record, entry and, first, the slot";
    EXPECT_EQ(field(ctxGet()->openUserData), field(ms.settings.openUserData));
    // Without another context every attempt is a first use and initialises the kernel again, so
    // four turns give four calls. With the holder alive the first-use steps are already done and
    // the difference is 0.
    EXPECT_EQ(stats().initializeCalls - initBefore, otherThread ? 0u : n);
    regRelease(0);
    if (holder) {
      // Destroying the holder ends its thread, and that end drops the last context. The release
      // above took away just the main thread's.
      holder.reset();
      EXPECT_EQ(ctxCount(), 0);
    }
    EXPECT_EQ(blocks(), 0);
  }
}

}  // namespace
