// Redirected streams: each call goes to the calling thread's routine of its
// kind with that routine's user data last, and answers its result unchanged;
// without a routine to call, the failure of its kind.
#include <functional>
#include <string>

#include "context_fixture.h"
#include "support/harness.h"

namespace {

using xbmtest::MemStreams;
using xbmtest::StreamOp;

class StreamTest : public ContextTest {};

TEST_F(StreamTest, FreshThreadGoesToTheKernelRoutines) {
  std::string path = xbmtest::writeTempFile("io.txt", "abcdef");
  onThread([&] {
    // Nothing has touched a context on this thread yet, so the open itself must create one with
    // the default kernel routines.
    StreamHandle h = ioOpen(path.c_str(), FLT_OPEN_READ, FLT_MODE_READABLE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ctxCount(), 1) << "the first stream call created the context";
    char buf[4];
    EXPECT_EQ(ioRead(h, buf, 4), 4);
    EXPECT_EQ(ioSeek(h, 0, FLT_SEEK_CUR), 4);
    // The position runs 4 after the first read, then 4 - 3 = 1. Four bytes from offset 1 of
    // "abcdef" are "bcde".
    EXPECT_EQ(ioSeek(h, -3, FLT_SEEK_CUR), 1);
    EXPECT_EQ(ioRead(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "bcde");
    EXPECT_EQ(ioWrite(h, "x", 1), -1) << "opened read only";
    EXPECT_EQ(ioClose(h), 0);
    EXPECT_EQ(ioOpen((path + ".missing").c_str(), FLT_OPEN_READ, FLT_MODE_READABLE), -1);
  });
  EXPECT_EQ(ctxCount(), 0);
}

TEST_F(StreamTest, HostRoutinesServeOnlyTheirThreadWithTheirUserData) {
  MemStreams mine, theirs;
  mine.files["a"] = "hello";
  theirs.files["a"] = "other";
  ctxApplySettings(&mine.settings);

  StreamHandle h = ioOpen("a", FLT_OPEN_READ_WRITE, FLT_MODE_WRITABLE);
  ASSERT_GE(h, 0);
  char buf[8];
  EXPECT_EQ(ioRead(h, buf, 8), 5);
  EXPECT_EQ(ioRead(h, buf, 8), 0) << "end of data passes unchanged";
  EXPECT_EQ(ioSeek(h, 0, FLT_SEEK_CUR), 5);
  EXPECT_EQ(ioWrite(h, "!", 1), 1);
  // Faults are chosen by call index, and the log's size is the index of the next call. Open, two
  // reads, seek and write make five entries, so index 5 is the close below.
  mine.failCall(mine.log.size(), xbmtest::Fault::CloseFails);
  EXPECT_EQ(ioClose(h), -1) << "the close routine's answer, whatever it is";
  EXPECT_EQ(ioOpen("missing", FLT_OPEN_READ, FLT_MODE_READABLE), -1);
  EXPECT_EQ(mine.files["a"], "hello!");

  onThread([&] {
    ctxApplySettings(&theirs.settings);
    StreamHandle t = ioOpen("a", FLT_OPEN_READ, FLT_MODE_READABLE);
    EXPECT_EQ(ioRead(t, buf, 8), 5);
    EXPECT_EQ(ioClose(t), 0);
  });
  // This seek reaches the first host's routine even after the other thread applied its own block.
  // It fails because that host has already closed h.
  EXPECT_EQ(ioSeek(h, 0, FLT_SEEK_SET), -1) << "still mine: the handle is closed";

  // Failed calls are logged too: open, read, read, seek, write, close, the open of the missing
  // file and the last seek make eight. The other thread made three.
  ASSERT_EQ(mine.log.size(), 8u);
  EXPECT_EQ(theirs.log.size(), 3u);
  for (const MemStreams *ms : {&mine, &theirs})
    for (const xbmtest::StreamCall &call : ms->log)
      EXPECT_EQ(call.userData, ms->userDataFor(call.op)) << "user data comes last";
  EXPECT_EQ(mine.log[0].a, FLT_OPEN_READ_WRITE);
  EXPECT_EQ(mine.log[0].b, FLT_MODE_WRITABLE);
}

struct Op {
  const char *name;
  // Answers the stream call's result as a plain number, so that all five kinds can be compared
  // with -1 in one loop.
  std::function<int32_t()> call;
  void (*clear)(HostSettings &);
};

// Handle 3 was never opened. That does no harm here, because each call is made when its own
// routine is absent and no stream is reached.
const Op kOps[] = {
    {"open", [] { return ioOpen("a", 0, 256); }, [](HostSettings &s) { s.openRoutine = nullptr; }},
    {"read",
     [] {
       char b[2];
       return ioRead(3, b, 2);
     },
     [](HostSettings &s) { s.readRoutine = nullptr; }},
    {"write", [] { return ioWrite(3, "ab", 2); },
     [](HostSettings &s) { s.writeRoutine = nullptr; }},
    {"seek", [] { return ioSeek(3, 0, FLT_SEEK_CUR); },
     [](HostSettings &s) { s.seekRoutine = nullptr; }},
    {"close", [] { return ioClose(3); }, [](HostSettings &s) { s.closeRoutine = nullptr; }},
};

TEST_F(StreamTest, NothingToCallAnswersTheFailureOfItsKind) {
  for (const Op &op : kOps) {
    SCOPED_TRACE(op.name);
    // No memory for a context: the fallback record, which holds no routine.
    kernFailAllocation(1);
    // The failed allocation was the context's record, so the call runs on the fallback and leaves
    // no context behind.
    EXPECT_EQ(op.call(), -1);
    kernFailAllocation(0);
    EXPECT_EQ(ctxCount(), 0);

    // A host block with a null field.
    MemStreams ms;
    // The field is cleared before the block is applied, because the context works from its own
    // copy of the routines.
    op.clear(ms.settings);
    ctxApplySettings(&ms.settings);
    EXPECT_EQ(op.call(), -1);
    // An empty log shows that no other routine of the host was called in place of the null one.
    EXPECT_TRUE(ms.log.empty());
    // Drops the context before the next turn, whose first half needs a thread without one.
    // Otherwise no record would be allocated and the injected failure would not reach it.
    regRelease(1);
  }
}

}  // namespace
