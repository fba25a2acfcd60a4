// Every stream call and every allocation of a load and of an info failing in
// turn: the status each gives, nothing leaked, the stream closed by a load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "reader_support.h"
#include "xbm/reader/reader.h"

using namespace xbmtest;

namespace {

const std::string kImage =
    "#define f_width 16\n"
    "#define f_height 2\n"
    "static unsigned char f_bits[] =\n"
    "{ 0x01, 0x02,\n"
    "  0x03, 0x04 };\n";

// The calls a fault may hit and the status it must give. The header
// parser's entry query and its final move back are not examined (the load
// positions the stream itself; fltInfo leaves the host's stream as the read
// left it), and neither are the probe's calls nor the close.
int32_t expectedStatus(const StreamCall &call, Fault fault, bool ignored) {
  switch (call.op) {
    case StreamOp::Open: return FLT_OPEN_FAILED;
    case StreamOp::Read:
      if (ignored) return FLT_SUCCESS;
      return fault == Fault::ReadError ? FLT_READ_FAILED : FLT_BAD_TEXT;
    case StreamOp::Seek: return ignored ? FLT_SUCCESS : FLT_SEEK_FAILED;
    default: return FLT_SUCCESS;
  }
}

int32_t runInfo(MemStreams &streams, FileInfo *info) {
  StreamScope scope(streams);
  InfoRequest request = infoRequest(streams.openForHost("in.xbm"), info, &streams.settings);
  return fltInfo(&request);
}

TEST(LoadFaults, EveryStreamCallFailingInEachWay) {
  MemStreams baseline;
  ASSERT_EQ(loadText(kImage, 16, 2, &baseline).status, FLT_SUCCESS);
  const std::vector<StreamCall> calls = baseline.log;
  const int32_t dataOffset = static_cast<int32_t>(kImage.find('{') + 1);
  size_t dataSeek = 0;
  while (!(calls[dataSeek].op == StreamOp::Seek && calls[dataSeek].b == FLT_SEEK_SET &&
           calls[dataSeek].a == dataOffset))
    ++dataSeek;

  const int32_t blocks = heldBlocks();
  for (size_t i = 0; i < calls.size(); ++i) {
    for (Fault fault : faultsFor(calls[i].op)) {
      MemStreams streams;
      streams.failCall(i, fault);
      const LoadOutcome out = loadText(kImage, 16, 2, &streams);
      const bool ignored = i == 1 || i == dataSeek - 1;
      EXPECT_EQ(out.status, expectedStatus(calls[i], fault, ignored))
          << faultName(fault) << " at call " << i;
      if (out.status == FLT_SUCCESS) {
        ASSERT_EQ(out.rows.size(), 2u);
        EXPECT_EQ(out.rows[1].bytes, (std::vector<uint8_t>{0xC0, 0x20}));
      }
      EXPECT_EQ(streams.openCount(), 0) << faultName(fault) << " at call " << i;
      EXPECT_EQ(kernOutstandingBlocks(), blocks) << faultName(fault) << " at call " << i;
    }
  }
}

TEST(InfoFaults, EveryStreamCallFailingInEachWay) {
  MemStreams baseline;
  baseline.files["in.xbm"] = kImage;
  FileInfo info{};
  ASSERT_EQ(runInfo(baseline, &info), FLT_SUCCESS);
  const std::vector<StreamCall> calls = baseline.log;

  const int32_t blocks = heldBlocks();
  for (size_t i = 0; i < calls.size(); ++i) {
    for (Fault fault : faultsFor(calls[i].op)) {
      MemStreams streams;
      streams.files["in.xbm"] = kImage;
      streams.failCall(i, fault);
      FileInfo got;
      std::memset(&got, 0x5A, sizeof got);
      const int32_t status = runInfo(streams, &got);
      // 0 and 1: the probe; 2: the entry query; last: the move back.
      const bool ignored = i <= 2 || i == calls.size() - 1;
      EXPECT_EQ(status, expectedStatus(calls[i], fault, ignored))
          << faultName(fault) << " at call " << i;
      EXPECT_EQ(int32_t{got.width}, status == FLT_SUCCESS ? 16 : 0x5A5A5A5A);
      EXPECT_EQ(streams.count(StreamOp::Close), 0u);
      EXPECT_EQ(kernOutstandingBlocks(), blocks);
    }
  }
}

// Allocations of a load: the image name, the row buffer. Of an info: the
// probe's buffer (its loss does not stop the info), the image name.
TEST(AllocationFaults, EachAllocationFailingInTurn) {
  const int32_t blocks = heldBlocks();
  for (uint32_t n = 1;; ++n) {
    const uint32_t before = kernAllocationCount();
    kernFailAllocation(n);
    MemStreams streams;
    const LoadOutcome out = loadText(kImage, 16, 2, &streams);
    kernFailAllocation(0);
    const bool fired = kernAllocationCount() - before >= n;
    EXPECT_EQ(out.status, fired ? FLT_NO_MEMORY : FLT_SUCCESS) << "allocation " << n;
    EXPECT_EQ(kernOutstandingBlocks(), blocks);
    EXPECT_EQ(streams.openCount(), 0);
    if (!fired) {
      EXPECT_EQ(n, 3u);
      break;
    }
  }
  for (uint32_t n = 1;; ++n) {
    const uint32_t before = kernAllocationCount();
    kernFailAllocation(n);
    MemStreams streams;
    streams.files["in.xbm"] = kImage;
    FileInfo info{};
    const int32_t status = runInfo(streams, &info);
    kernFailAllocation(0);
    const bool fired = kernAllocationCount() - before >= n;
    EXPECT_EQ(status, fired && n == 2 ? FLT_NO_MEMORY : FLT_SUCCESS) << "allocation " << n;
    EXPECT_EQ(kernOutstandingBlocks(), blocks);
    if (!fired) {
      EXPECT_EQ(n, 3u);
      break;
    }
  }
}

// Seek routines that break their contract: a position query that always
// answers 0, and every seek answering 0 as a C library's fseek does. Going
// by such answers the reader would read the same lines again and again; the
// operation ends with -4 after a few calls instead. The routine gives up
// after many calls, so that a reader that loops fails here and does not hang.
std::atomic<int> seekCalls{0};

int32_t FLT_CALL queryAnswersZero(StreamHandle h, int32_t offset, int32_t origin, FltValue ud) {
  const int32_t position = MemStreams::seek(h, offset, origin, ud);
  if (++seekCalls > 100000) return -1;
  return origin == FLT_SEEK_CUR && offset == 0 ? 0 : position;
}

int32_t FLT_CALL everySeekAnswersZero(StreamHandle h, int32_t offset, int32_t origin, FltValue ud) {
  const int32_t position = MemStreams::seek(h, offset, origin, ud);
  if (++seekCalls > 100000) return -1;
  return position < 0 ? position : 0;
}

TEST(StreamContract, PositionThatNeverAdvancesEndsWithSeekFailure) {
  const int32_t blocks = heldBlocks();
  for (FltSeekRoutine seek : {queryAnswersZero, everySeekAnswersZero}) {
    for (bool load : {false, true}) {
      SCOPED_TRACE(std::string(seek == queryAnswersZero ? "query answers 0" : "every seek 0") +
                   (load ? ", load" : ", info"));
      MemStreams streams;
      streams.logging = false;
      streams.files["in.xbm"] = kImage;
      streams.settings.seekRoutine = seek;
      seekCalls = 0;
      if (load) {
        EXPECT_EQ(loadText(kImage, 16, 2, &streams).status, FLT_SEEK_FAILED);
        EXPECT_EQ(streams.openCount(), 0);
      } else {
        FileInfo info{};
        EXPECT_EQ(runInfo(streams, &info), FLT_SEEK_FAILED);
      }
      EXPECT_LT(seekCalls.load(), 20);
      EXPECT_EQ(kernOutstandingBlocks(), blocks);
    }
  }
}

}  // namespace
