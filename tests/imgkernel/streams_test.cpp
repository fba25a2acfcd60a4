// The kernel stand-in's default stream routines over POSIX files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imgkernel/imgkernel.h"
#include "support/harness.h"

namespace {

using xbmtest::readFile;
using xbmtest::writeTempFile;

// Runs the stream routines against real temporary files and checks both what each call returns and
// what the file holds afterwards. The tests open with kernOpen, move one position with kernRead,
// kernWrite and kernSeek, and end with kernClose. Two counters show what return values cannot:
// kernStreamSystemCalls tells whether the buffer saved work, and kernOpenStreams whether handles
// were released. Sizes are derived from this constant, so boundary cases stay on the boundary if
// the buffer size changes.
constexpr int32_t kBuffer = KERN_STREAM_BUFFER_SIZE;

// Bytes that differ from their neighbours, so a misplaced read shows.
std::string pattern(size_t size, unsigned seed = 0) {
  std::string s(size, '\0');
  // 7 and 251 share no factor, so the bytes run through all 251 values before repeating: with seed
  // 0, i = 35 gives 245 and i = 36 gives 1.
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + seed) % 251);
  return s;
}

// Stops at the first result that is not positive, so an error ends the text early just as the end
// of the file does; callers notice it by comparing the contents. Only the n bytes returned are
// appended, since the last piece may be shorter than the chunk.
std::string readAll(StreamHandle h, int32_t chunk) {
  std::string out, piece(size_t(chunk), '\0');
  for (int32_t n; (n = kernRead(h, piece.data(), chunk, 0)) > 0;) out.append(piece, 0, size_t(n));
  return out;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

mode_t permissions(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Expected permissions already have the mask taken off: a writable creation asks for 0666 and gets
// 0644, while a readable-only one keeps 0444 because 022 clears nothing in it.
struct OpenCase {
  const char *name;
  bool exists;
  int32_t flags;
  int32_t mode;
  bool opens;
  const char *contents;  // afterwards; null: the file does not exist
  mode_t permissions;    // of the file afterwards, 022 umask
};

// Each case gets a file of its own, opens it once and compares the result, the count of open
// streams and the file left behind. The mode matters only when the open creates the file: an
// existing one keeps its 0644 even when opened with mode 256.
TEST(KernelStreams, OpenTranslatesFlagsAndMode) {
  const OpenCase cases[] = {
      {"read, missing", false, 0, 256, false, nullptr, 0},
      {"read, existing", true, 0, 256, true, "old", 0644},
      {"create writable", false, 258, 128, true, "", 0644},
      {"create readable only", false, 258, 256, true, "", 0444},
      {"create without mode bits", false, 258, 0, true, "", 0444},
      {"create keeps an existing file", true, 258, 256, true, "old", 0644},
      {"truncate", true, 512 | 2, 0, true, "", 0644},
      {"read-write, missing", false, 2, 128, false, nullptr, 0},
      {"unknown flag bit", true, 8, 256, false, "old", 0644},
      {"no such access mode", true, 3, 256, false, "old", 0644},
  };
  // The mask belongs to the whole process. It is set before the files are written, because it
  // shapes the permissions of the prepared files as well as of those kernOpen creates, and it is
  // put back after the loop.
  mode_t oldMask = umask(022);
  int n = 0;
  for (const OpenCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = writeTempFile("open" + std::to_string(n++), "old");
    if (!c.exists) unlink(path.c_str());
    // Sampled before the open so that a refused open which still took a slot would show in the
    // second comparison below.
    int32_t streams = kernOpenStreams();
    StreamHandle h = kernOpen(path.c_str(), c.flags, c.mode, 0);
    EXPECT_EQ(h >= 0, c.opens);
    if (h >= 0) {
      EXPECT_NE(h, -1);
      EXPECT_EQ(kernOpenStreams(), streams + 1);
      EXPECT_EQ(kernClose(h, 0), 0);
    }
    EXPECT_EQ(kernOpenStreams(), streams);
    // Asserted, not just expected, because reading a missing file in the checks below would make
    // no sense.
    ASSERT_EQ(exists(path), c.contents != nullptr);
    if (c.contents) {
      EXPECT_EQ(readFile(path), c.contents);
      EXPECT_EQ(permissions(path), c.permissions);
    }
  }
  umask(oldMask);
  EXPECT_EQ(kernOpen(nullptr, 0, 256, 0), -1);
}

TEST(KernelStreams, AccessModeRefusesTheOtherDirection) {
  std::string path = writeTempFile("access", "abc");
  char byte = 0;

  StreamHandle reading = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GE(reading, 0);
  // Either 0 or a negative result counts as a refusal. The read that follows must still deliver
  // 'a', so the refused write neither moved the position nor spoiled the stream.
  EXPECT_LT(kernWrite(reading, "x", 1, 0), 1);
  EXPECT_EQ(kernRead(reading, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(kernClose(reading, 0), 0);

  StreamHandle writing = kernOpen(path.c_str(), 1, 128, 0);
  ASSERT_GE(writing, 0);
  EXPECT_EQ(kernRead(writing, &byte, 1, 0), -1);
  EXPECT_EQ(kernWrite(writing, "x", 1, 0), 1);
  EXPECT_EQ(kernClose(writing, 0), 0);
  // Only the first byte changed: the refused read left the position at 0, and opening for writing
  // without the truncate flag kept the rest.
  EXPECT_EQ(readFile(path), "xbc");
}

// The line reader's pattern: ask the position, read 255 bytes, seek back to
// just after the line end found in them.
TEST(KernelStreams, LineReaderPatternCostsNoSystemCallsInsideTheBuffer) {
  // Line lengths vary so that line ends fall at ever different places relative to the buffer's
  // edge. The longest line has 4 + 2 + 59 + 2 = 67 characters, so a 255-byte read from the start
  // of a line finds its end.
  std::string text;
  for (int i = 0; text.size() < 5 * size_t(kBuffer); ++i) {
    text += "  0x" + std::to_string(i % 100) + std::string(size_t(i % 60), ' ') + ",\n";
  }
  std::string path = writeTempFile("lines", text);
  StreamHandle h = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GE(h, 0);

  uint64_t start = kernStreamSystemCalls();
  uint64_t afterFirstLine = 0;
  std::string rebuilt;
  char line[255];
  for (int lineNo = 0;; ++lineNo) {
    // An offset of 0 from origin 1 moves nothing and answers the current position, which must
    // equal the text collected so far.
    int32_t position = kernSeek(h, 0, 1, 0);
    ASSERT_EQ(position, int32_t(rebuilt.size()));
    int32_t got = kernRead(h, line, 255, 0);
    ASSERT_GE(got, 0);
    if (got == 0) break;
    const char *end = static_cast<const char *>(std::memchr(line, '\n', size_t(got)));
    ASSERT_NE(end, nullptr);
    int32_t length = int32_t(end - line) + 1;
    rebuilt.append(line, size_t(length));
    // This goes backwards over bytes already read. If the stream dropped its buffer on every seek,
    // each line would cost a new read from the file.
    ASSERT_EQ(kernSeek(h, position + length, 0, 0), position + length);
    if (lineNo == 0) afterFirstLine = kernStreamSystemCalls();
    // While the read ends well inside the first buffer, the count must stay exactly where the
    // first line left it. Past that point a refill is legitimate, so only the total is checked
    // after the loop.
    if (position + 255 < kBuffer - 512) {
      ASSERT_EQ(kernStreamSystemCalls(), afterFirstLine) << "line " << lineNo;
    }
  }
  EXPECT_EQ(rebuilt, text);
  // Assumes that each refill brings at least kBuffer - 1024 new bytes, which leaves room for bytes
  // fetched again when a line lies across the buffer's edge.
  uint64_t refills = text.size() / size_t(kBuffer - 1024) + 1;
  EXPECT_LE(kernStreamSystemCalls() - start, refills + 2) << "one read per buffer, not per line";
  EXPECT_EQ(kernClose(h, 0), 0);
}

TEST(KernelStreams, ReadsAcrossBufferBoundaries) {
  // The extra 123 bytes make the last buffer a partial one.
  const std::string content = pattern(3 * size_t(kBuffer) + 123);
  std::string path = writeTempFile("boundaries", content);
  // The sizes cover many reads per buffer, pieces that do not divide it evenly, one byte less than
  // a buffer, and a request larger than the buffer, which a single fill cannot satisfy.
  for (int32_t chunk : {1, 1000, kBuffer - 1, kBuffer / 2, kBuffer + 7}) {
    SCOPED_TRACE(chunk);
    StreamHandle h = kernOpen(path.c_str(), 0, 256, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(readAll(h, chunk), content);
    // The final read that returned 0 must not have moved the position beyond the last byte.
    EXPECT_EQ(kernSeek(h, 0, 1, 0), int32_t(content.size()));
    EXPECT_EQ(kernClose(h, 0), 0);
  }

  // Seeks far back and forth land on the right bytes.
  StreamHandle h = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GE(h, 0);
  char bytes[300];
  // The offsets alternate far forward and far back. Two reads lie across a multiple of the buffer
  // size: kBuffer - 150 has 150 bytes on either side, and 3 * kBuffer - 200 ends 100 bytes into
  // the 123-byte tail.
  for (int32_t at : {2 * kBuffer + 5, 17, kBuffer - 150, 3 * kBuffer - 200, 17}) {
    ASSERT_EQ(kernSeek(h, at, 0, 0), at);
    ASSERT_EQ(kernRead(h, bytes, 300, 0), 300);
    EXPECT_EQ(std::string(bytes, 300), content.substr(size_t(at), 300)) << "at " << at;
  }
  EXPECT_EQ(kernClose(h, 0), 0);
}

// A slot's buffer serves its next stream: each reads its own file's bytes
// only, however much the one before had buffered.
TEST(KernelStreams, ReopenedSlotReadsOnlyItsOwnFile) {
  const std::string longer = pattern(size_t(kBuffer) + 99, 1), shorter = "0x01, 0x02\n";
  const std::string paths[] = {writeTempFile("before", longer), writeTempFile("after", shorter),
                               writeTempFile("empty", "")};
  const std::string *contents[] = {&longer, &shorter, nullptr};
  // The second round opens the long file after the empty one, so a slot is also tried going from
  // nothing buffered to a full buffer.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(paths[i]);
      StreamHandle h = kernOpen(paths[i].c_str(), 0, 256, 0);
      ASSERT_GE(h, 0);
      EXPECT_EQ(readAll(h, 1000), contents[i] ? *contents[i] : "");
      EXPECT_EQ(kernSeek(h, 0, 0, 0), 0);
      char byte = 0;
      // After the rewind the empty file must still answer 0; a byte here would have come from the
      // stream before it.
      EXPECT_EQ(kernRead(h, &byte, 1, 0), contents[i] ? 1 : 0);
      EXPECT_EQ(kernClose(h, 0), 0);
    }
  }
}

TEST(KernelStreams, SeeksOutOfRangeFailAndStay) {
  std::string path = writeTempFile("seek", "hello");
  StreamHandle h = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(kernSeek(h, 2, 0, 0), 2);
  // From position 2, each of these is refused for its own reason: a negative target, -3 leading to
  // -1, a sum beyond INT32_MAX, and origins other than 0 and 1.
  const struct {
    int32_t offset, origin;
  } refused[] = {{-1, 0}, {INT32_MIN, 0}, {-3, 1}, {INT32_MAX, 1}, {0, 2}, {0, -1}};
  for (auto r : refused) {
    EXPECT_LT(kernSeek(h, r.offset, r.origin, 0), 0) << r.offset << " from " << r.origin;
    EXPECT_EQ(kernSeek(h, 0, 1, 0), 2);
  }
  EXPECT_EQ(kernSeek(h, INT32_MAX, 0, 0), INT32_MAX) << "past the end is a position";
  EXPECT_LT(kernSeek(h, 1, 1, 0), 0) << "must not wrap";
  char byte;
  EXPECT_EQ(kernRead(h, &byte, 1, 0), 0);
  // INT32_MAX - INT32_MAX is exactly 0, so the largest legal step back succeeds and the stream
  // reads normally again.
  EXPECT_EQ(kernSeek(h, -INT32_MAX, 1, 0), 0);
  EXPECT_EQ(kernRead(h, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'h');
  EXPECT_EQ(kernClose(h, 0), 0);
}

// Follows written bytes through the buffer: small writes stay in memory, a query of the position
// leaves them there, and a seek that moves or a close sends them out.
TEST(KernelStreams, WritesWaitForASeekOrClose) {
  std::string path = writeTempFile("buffered", "");
  StreamHandle h = kernOpen(path.c_str(), 2 | 512, 128, 0);
  ASSERT_GE(h, 0);
  uint64_t calls = kernStreamSystemCalls();
  std::string expected;
  // The hundred rows come to 10 * 5 + 90 * 6 = 590 bytes, few enough to stay in the buffer without
  // a system call.
  for (int i = 0; i < 100; ++i) {
    std::string row = "0x" + std::to_string(i) + ", ";
    ASSERT_EQ(kernWrite(h, row.data(), int32_t(row.size()), 0), int32_t(row.size()));
    expected += row;
  }
  EXPECT_EQ(kernSeek(h, 0, 1, 0), int32_t(expected.size()));
  EXPECT_EQ(kernStreamSystemCalls(), calls);
  EXPECT_EQ(readFile(path), "") << "nothing written before a flush";

  ASSERT_EQ(kernSeek(h, 0, 0, 0), 0);
  EXPECT_EQ(readFile(path), expected) << "a seek that moves flushes";
  ASSERT_EQ(kernWrite(h, "XY", 2, 0), 2);
  expected.replace(0, 2, "XY");
  const std::string big = pattern(size_t(kBuffer) + 10);
  ASSERT_EQ(kernSeek(h, 0, 1, 0), 2);
  // Two bytes are still waiting when this oversized write arrives. They have to reach the file
  // first, or the big block would land at offset 0.
  ASSERT_EQ(kernWrite(h, big.data(), int32_t(big.size()), 0), int32_t(big.size()));
  // The block is longer than the 588 characters after offset 2, so replace cuts the count at the
  // end of the string and the expected text grows to kBuffer + 12 bytes.
  expected.replace(2, big.size(), big);
  EXPECT_EQ(kernClose(h, 0), 0);
  EXPECT_EQ(readFile(path), expected) << "close flushes";

  h = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(readAll(h, 4096), expected);
  EXPECT_EQ(kernClose(h, 0), 0);
}

// Reading ahead can leave the underlying file further on than the stream's own position, so a
// write after a read must go to the logical position. Here 3 bytes read and 2 written give
// position 5, the next read starts at '5', and 'Z' replaces '7'.
TEST(KernelStreams, ReadsAndWritesShareOnePosition) {
  std::string path = writeTempFile("mixed", "0123456789");
  StreamHandle h = kernOpen(path.c_str(), 2, 128, 0);
  ASSERT_GE(h, 0);
  char bytes[4] = {};
  ASSERT_EQ(kernRead(h, bytes, 3, 0), 3);
  EXPECT_EQ(std::string(bytes, 3), "012");
  ASSERT_EQ(kernWrite(h, "ab", 2, 0), 2);
  EXPECT_EQ(kernSeek(h, 0, 1, 0), 5);
  ASSERT_EQ(kernRead(h, bytes, 2, 0), 2);
  EXPECT_EQ(std::string(bytes, 2), "56");
  ASSERT_EQ(kernWrite(h, "Z", 1, 0), 1);
  ASSERT_EQ(kernSeek(h, 0, 0, 0), 0);
  EXPECT_EQ(readAll(h, 64), "012ab56Z89");
  EXPECT_EQ(kernClose(h, 0), 0);
  EXPECT_EQ(readFile(path), "012ab56Z89");
}

// On Linux, /dev/full accepts an open but fails writes with a "no space" error. That lets each
// path on which buffered bytes leave the stream be made to fail: close, an oversized write and a
// seek.
TEST(KernelStreams, WriteErrorsAreNeverLost) {
  int32_t streams = kernOpenStreams();
  // Buffered bytes that cannot go out make close fail.
  StreamHandle h = kernOpen("/dev/full", 2, 128, 0);
  ASSERT_GE(h, 0);
  // The six bytes only enter the buffer, so the write succeeds and the failure can first appear at
  // the close.
  EXPECT_EQ(kernWrite(h, "0x00, ", 6, 0), 6);
  EXPECT_LT(kernClose(h, 0), 0);

  // A write larger than the buffer comes back short at once.
  const std::string big = pattern(size_t(kBuffer) * 2);
  h = kernOpen("/dev/full", 2, 128, 0);
  ASSERT_GE(h, 0);
  EXPECT_LT(kernWrite(h, big.data(), int32_t(big.size()), 0), int32_t(big.size()));
  EXPECT_LT(kernClose(h, 0), 0);

  // A flush on seek that fails makes the seek fail; the stream takes no more.
  h = kernOpen("/dev/full", 2, 128, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(kernWrite(h, "abc", 3, 0), 3);
  EXPECT_LT(kernSeek(h, 0, 0, 0), 0);
  EXPECT_LT(kernWrite(h, "d", 1, 0), 1);
  EXPECT_LT(kernClose(h, 0), 0);
  EXPECT_EQ(kernOpenStreams(), streams) << "close releases the handle even when it fails";
}

TEST(KernelStreams, HandlesThatAreNotOpenFail) {
  std::string path = writeTempFile("stale", "data");
  StreamHandle closed = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(kernClose(closed, 0), 0);
  StreamHandle reopened = kernOpen(path.c_str(), 0, 256, 0);  // likely the same slot
  ASSERT_GE(reopened, 0);
  // The closed handle must differ from the new one even when both name the same slot; otherwise a
  // late call through the old handle would act on the new stream.
  ASSERT_NE(reopened, closed);

  char byte;
  for (StreamHandle h : {-1, 0, 1, 4096, INT32_MAX, INT32_MIN, closed}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(kernRead(h, &byte, 1, 0), -1);
    EXPECT_LT(kernWrite(h, "x", 1, 0), 1);
    EXPECT_EQ(kernSeek(h, 0, 1, 0), -1);
    EXPECT_EQ(kernClose(h, 0), -1);
  }
  EXPECT_EQ(kernRead(reopened, &byte, 1, 0), 1) << "the live stream on the slot is untouched";
  EXPECT_EQ(kernRead(reopened, nullptr, 1, 0), -1);
  EXPECT_EQ(kernRead(reopened, nullptr, 0, 0), 0);
  EXPECT_EQ(kernWrite(reopened, nullptr, 0, 0), -1) << "opened for reading";
  EXPECT_EQ(kernRead(reopened, &byte, -1, 0), -1);
  // Of all the calls on this handle, only the one-byte read succeeded in moving it, so the
  // position is 1.
  EXPECT_EQ(kernSeek(reopened, 0, 1, 0), 1);
  EXPECT_EQ(kernClose(reopened, 0), 0);
}

// A stream opened on one thread and then read on two at once: the second
// thread's first call takes the stream off the opener's lock-free path, and
// from then on every read is one whole piece of the file, none twice.
TEST(KernelStreamsThreaded, StreamSharedWithAnotherThreadServesEachPieceOnce) {
  constexpr int kPieces = 60000;
  constexpr int32_t kPiece = 7;
  std::string content;
  char piece[kPiece + 1];
  for (int i = 0; i < kPieces; ++i) {
    // Six digits and the line end make exactly kPiece characters, and the array has one more for
    // the terminator.
    std::snprintf(piece, sizeof piece, "%06d\n", i);
    content += piece;
  }
  std::string path = writeTempFile("shared", content);
  StreamHandle h = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GE(h, 0);

  // Each caller passes its own vector, so only the stream is shared. A piece that is short or does
  // not end in a line end is recorded as -1, which no real piece yields, and so fails the
  // comparison below.
  auto readPieces = [h](std::vector<int> *got) {
    char bytes[kPiece];
    for (int32_t n; (n = kernRead(h, bytes, kPiece, 0)) > 0;) {
      if (n != kPiece || bytes[kPiece - 1] != '\n') {
        got->push_back(-1);
        return;
      }
      got->push_back(std::atoi(std::string(bytes, kPiece - 1).c_str()));
    }
  };
  std::vector<int> mine, theirs;
  char first[kPiece];
  ASSERT_EQ(kernRead(h, first, kPiece, 0), kPiece);  // the opener's own path first
  mine.push_back(0);
  std::thread other(readPieces, &theirs);
  readPieces(&mine);
  other.join();

  std::vector<int> all = mine;
  all.insert(all.end(), theirs.begin(), theirs.end());
  std::sort(all.begin(), all.end());
  // The right count together with the sorted values 0 to 59999 shows that no piece was lost, torn
  // or served twice, whichever thread got it.
  ASSERT_EQ(all.size(), size_t(kPieces));
  for (int i = 0; i < kPieces; ++i) ASSERT_EQ(all[size_t(i)], i);
  EXPECT_EQ(kernSeek(h, 0, 1, 0), int32_t(content.size()));
  EXPECT_EQ(kernClose(h, 0), 0);
}

}  // namespace
