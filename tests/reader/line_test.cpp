// The line reader: where each kind of text ends, where the stream is left,
// and which bytes and stream answers fail a call.
#include <gtest/gtest.h>

#include "reader_support.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"

using namespace xbmtest;

namespace {

struct LineCase {
  const char *what;
  std::string input;
  std::string text;  // the text delivered
  int32_t consumed;  // where the next call begins
};

std::string repeat(const std::string &s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.what; }

class LineEndings : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEndings, TextAndNextPosition) {
  const LineCase &c = GetParam();
  TextStream in(c.input);
  char buffer[XBM_LINE_SIZE];
  int32_t consumed = -1;
  ASSERT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, &consumed), FLT_SUCCESS);
  EXPECT_EQ(std::string(buffer), c.text);
  EXPECT_EQ(consumed, c.consumed);
  EXPECT_EQ(in.position(), c.consumed);
  // One position query, one read of 255 bytes, one absolute seek.
  ASSERT_EQ(in.streams.log.size(), 3u);
  EXPECT_EQ(in.streams.log[0].op, StreamOp::Seek);
  EXPECT_EQ(in.streams.log[0].a, 0);
  EXPECT_EQ(in.streams.log[0].b, FLT_SEEK_CUR);
  EXPECT_EQ(in.streams.log[1].op, StreamOp::Read);
  EXPECT_EQ(in.streams.log[1].a, 255);
  EXPECT_EQ(in.streams.log[2].op, StreamOp::Seek);
  EXPECT_EQ(in.streams.log[2].a, c.consumed);
  EXPECT_EQ(in.streams.log[2].b, FLT_SEEK_SET);
}

// A chunk of 255 bytes without a line end is cut after its last comma and the
// next call starts right after that comma: with "0x1," items the comma at
// index 251 is the last, and byte 252 is the next item's first digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndings,
    ::testing::Values(
        LineCase{"line feed", "abc\nmore\n", "abc", 4},
        LineCase{"blank lines before content, CR LF", "\n\n  abc\r\nx\n", "    abc", 8},
        LineCase{"tabs become blanks", "\ta\tb\n", " a b", 5},
        LineCase{"last line without line end", "0x01};", "0x01};", 7},
        LineCase{"cut, no blank after commas", repeat("0x1,", 80) + "\n", repeat("0x1,", 63), 252},
        LineCase{"cut, blank after commas", repeat("0x01, ", 50) + "\n",
                 repeat("0x01, ", 41) + "0x01,", 251},
        LineCase{"cut, comma is the last byte", repeat("0x01,", 60) + "\n", repeat("0x01,", 51),
                 255}),
    [](const auto &p) { return caseName(p.param.what); });

TEST(LineReader, CutTextResumesAtTheNextItem) {
  TextStream in(repeat("0x1,", 80) + "\n");
  char buffer[XBM_LINE_SIZE];
  int32_t consumed;
  ASSERT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, &consumed), FLT_SUCCESS);
  ASSERT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, &consumed), FLT_SUCCESS);
  EXPECT_EQ(std::string(buffer), repeat("0x1,", 17));
  EXPECT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, &consumed), FLT_BAD_TEXT);
}

TEST(LineReader, LastLineThenEndOfData) {
  TextStream in("ab\ncd");
  char buffer[XBM_LINE_SIZE];
  int32_t consumed;
  ASSERT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, &consumed), FLT_SUCCESS);
  ASSERT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, &consumed), FLT_SUCCESS);
  EXPECT_STREQ(buffer, "cd");
  EXPECT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, &consumed), FLT_BAD_TEXT);
}

struct BadCase {
  const char *what;
  std::string input;
  int32_t position;  // where the failed call leaves the stream
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.what; }

class BadText : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadText, FailsWithBadText) {
  const BadCase &c = GetParam();
  TextStream in(c.input);
  char buffer[XBM_LINE_SIZE];
  EXPECT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, nullptr), FLT_BAD_TEXT);
  EXPECT_EQ(in.position(), c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadText,
    ::testing::Values(BadCase{"empty", "", 0}, BadCase{"latin1", "ab\xE9\nmore\n", 9},
                      BadCase{"formfeed",
                              "ab\x0C"
                              "cd\n",
                              6},
                      BadCase{"utf8", "caf\xC3\xA9\n", 6}, BadCase{"del", "\x7F", 1},
                      BadCase{"nul", std::string("a\0b\n", 4), 4},
                      BadCase{"noCommaIn255", std::string(200, ' ') + std::string(100, '\n'), 255},
                      BadCase{"noCommaLongWord", std::string(300, 'a'), 255}),
    [](const auto &p) { return caseName(p.param.what); });

TEST(LineReader, BadByteAfterTheLineEndFailsOnlyTheNextCall) {
  TextStream in("ab\ncd\xE9\n");
  char buffer[XBM_LINE_SIZE];
  ASSERT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, nullptr), FLT_SUCCESS);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, nullptr), FLT_BAD_TEXT);
}

TEST(LineReader, UnusableBufferIsRefusedBeforeReading) {
  TextStream in("abc\n");
  char buffer[XBM_LINE_SIZE];
  EXPECT_EQ(xbmReadLine(in.handle, nullptr, XBM_LINE_SIZE, nullptr), FLT_BAD_BUFFER);
  EXPECT_EQ(xbmReadLine(in.handle, buffer, 1, nullptr), FLT_BAD_BUFFER);
  EXPECT_EQ(xbmReadLine(in.handle, buffer, 0, nullptr), FLT_BAD_BUFFER);
  EXPECT_TRUE(in.streams.log.empty());
}

// Calls of one successful line read: 0 position query, 1 read, 2 seek.
struct StreamFault {
  size_t call;
  Fault fault;
  int32_t status;
};

void PrintTo(const StreamFault &c, std::ostream *os) {
  *os << faultName(c.fault) << " at call " << c.call;
}

class LineStreamFaults : public ::testing::TestWithParam<StreamFault> {};

TEST_P(LineStreamFaults, FailureStatus) {
  const StreamFault &c = GetParam();
  TextStream in("abc\ndef\n");
  in.streams.failCall(c.call, c.fault);
  char buffer[XBM_LINE_SIZE];
  EXPECT_EQ(xbmReadLine(in.handle, buffer, XBM_LINE_SIZE, nullptr), c.status)
      << faultName(c.fault) << " at call " << c.call;
}

// A seek that fails would make the next read start at a wrong place and lose
// or repeat text silently, so both seeks are checked.
INSTANTIATE_TEST_SUITE_P(Cases, LineStreamFaults,
                         ::testing::Values(StreamFault{0, Fault::SeekFails, FLT_SEEK_FAILED},
                                           StreamFault{1, Fault::ReadError, FLT_READ_FAILED},
                                           StreamFault{1, Fault::ReadEnd, FLT_BAD_TEXT},
                                           StreamFault{2, Fault::SeekFails, FLT_SEEK_FAILED}));

int32_t FLT_CALL readTooMuch(StreamHandle h, void *buffer, int32_t count, FltValue ud) {
  int32_t n = MemStreams::read(h, buffer, count, ud);
  return n < 0 ? n : count + 1;
}

// The kernel's default streams keep KERN_STREAM_KEEP_BEHIND bytes behind the
// position at a refill so that the line reader's seek back, at most the
// XBM_LINE_SIZE - 1 bytes it read, stays inside the buffer.
static_assert(KERN_STREAM_KEEP_BEHIND >= XBM_LINE_SIZE - 1,
              "the kernel's keep-behind covers the line reader's seek back");

// Over the default streams, lines that straddle refills cost one read per
// buffer: no seek back ever leaves the buffer and reads again.
TEST(LineReader, DefaultStreamsReadEachBufferOnce) {
  std::string text;
  for (int i = 0; text.size() < 3 * size_t(KERN_STREAM_BUFFER_SIZE); ++i)
    text += std::string(size_t(1 + i % (XBM_LINE_SIZE - 2)), 'a') + "\n";
  const std::string path = writeTempFile("lines.xbm", text);
  HostSettings kernel = kernelSettings();
  ctxApplySettings(&kernel);
  const uint64_t start = kernStreamSystemCalls();
  const StreamHandle h = ioOpen(path.c_str(), FLT_OPEN_READ, FLT_MODE_READABLE);
  ASSERT_GE(h, 0);
  std::string rebuilt;
  char buffer[XBM_LINE_SIZE];
  int32_t consumed = 0;
  while (xbmReadLine(h, buffer, XBM_LINE_SIZE, &consumed) == FLT_SUCCESS)
    rebuilt += std::string(buffer) + "\n";
  EXPECT_EQ(ioClose(h), 0);
  EXPECT_TRUE(rebuilt == text) << "the lines as written";
  // The open, a read per buffer and the one that meets the end, the close.
  const uint64_t refills = text.size() / (KERN_STREAM_BUFFER_SIZE - KERN_STREAM_KEEP_BEHIND) + 1;
  EXPECT_LE(kernStreamSystemCalls() - start, refills + 3);
}

TEST(LineReader, ReadCountBeyondTheBufferIsAReadFailure) {
  MemStreams streams;
  streams.files["in.xbm"] = std::string(300, 'a');
  streams.settings.readRoutine = readTooMuch;
  StreamScope scope(streams);
  StreamHandle h = streams.openForHost("in.xbm");
  char buffer[XBM_LINE_SIZE];
  EXPECT_EQ(xbmReadLine(h, buffer, XBM_LINE_SIZE, nullptr), FLT_READ_FAILED);
}

}  // namespace
