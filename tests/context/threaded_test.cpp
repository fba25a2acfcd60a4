// Many threads at once creating contexts, applying settings, using their
// streams and ending, so that the last context keeps going and coming back
// while others are being made. Also run under ThreadSanitizer.
#include <atomic>
#include <string>
#include <vector>

#include "context_fixture.h"
#include "support/harness.h"

namespace {

using xbmtest::MemStreams;

class ContextThreadedTest : public ContextTest {};

void useStreams(int id) {
  if (id % 4 == 3) {
    // Never given a block: the kernel's routines serve this thread.
    EXPECT_EQ(ioOpen("/nonexistent/xbm-context-test", 0, 256), -1);
    EXPECT_EQ(field(ctxGet()->openRoutine), &kernOpen);
    return;
  }
  MemStreams ms;
  ms.settings.copiedSetting1 = id;
  std::string contents = "thread " + std::to_string(id);
  ms.files["f"] = contents;
  ctxApplySettings(&ms.settings);
  ctxApplySettings(&ms.settings);
  ThreadContext *ctx = ctxGet();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->copiedSetting1, id);

  StreamHandle h = ioOpen("f", FLT_OPEN_READ, FLT_MODE_READABLE);
  char buf[32];
  EXPECT_EQ(ioRead(h, buf, sizeof buf), static_cast<int32_t>(contents.size()));
  EXPECT_EQ(std::string(buf, contents.size()), contents);
  EXPECT_EQ(ioSeek(h, 2, FLT_SEEK_SET), 2);
  EXPECT_EQ(ioClose(h), 0);
  ASSERT_EQ(ms.log.size(), 4u);
  for (const xbmtest::StreamCall &call : ms.log) EXPECT_EQ(call.userData, ms.userDataFor(call.op));
  EXPECT_EQ(ctxGet(), ctx);
}

TEST_F(ContextThreadedTest, ContextsComeAndGoConsistently) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; round++) {
    std::atomic<int> gate{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&gate, t] {
        gate.fetch_add(1);
        while (gate.load() < kThreads) std::this_thread::yield();
        useStreams(t);
      });
    }
    for (std::thread &t : threads) t.join();
    ASSERT_EQ(ctxCount(), 0) << "round " << round;
    ASSERT_EQ(blocks(), 0) << "round " << round;
  }
  EXPECT_FALSE(hotKeyClassRegistered());
  // The first-use steps run again for the next context.
  KernValueStats before;
  kernGetValueStats(&before);
  ctxCurrent();
  KernValueStats after;
  kernGetValueStats(&after);
  EXPECT_EQ(after.initializeCalls, before.initializeCalls + 1);
  EXPECT_TRUE(hotKeyClassRegistered());
}

}  // namespace
