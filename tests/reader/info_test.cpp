// The format probe and fltInfo: which openings are refused as DXF, the
// FileInfo values, and the fields and stream position left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>

#include "reader_support.h"
#include "xbm/reader/reader.h"

using namespace xbmtest;

namespace {

// A single item stands for the 32 bytes a 16 by 16 picture needs. That is enough because an info
// reads no further than the header.
const std::string kXbm16 =
    "#define i_width 16\n#define i_height 16\nstatic char i_bits[] = {\n0x00};\n";

struct ProbeCase {
  const char *what;
  std::string text;
  // True when the text looks like DXF and must not be taken for an XBM.
  bool refused;
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.what; }

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, Judgement) {
  const ProbeCase &c = GetParam();
  TextStream in(c.text);
  // The probe's answer is the reverse of what its name suggests: FLT_SUCCESS means DXF was
  // recognised, so the file is refused, and FLT_NOT_XBM lets the reader go on.
  EXPECT_EQ(xbmProbe(in.handle), c.refused ? FLT_SUCCESS : FLT_NOT_XBM);
  // Refused: back at the start; else where the one read ended.
  const int32_t readEnd = static_cast<int32_t>(std::min<size_t>(c.text.size(), 1024));
  // A text longer than the read, such as the 1031 bytes from zeroThenWordAt, leaves the stream at
  // 1024; a shorter one leaves it at its own end.
  EXPECT_EQ(in.position(), c.refused ? 0 : readEnd);
  EXPECT_EQ(in.streams.count(StreamOp::Read), 1u);
}

// Text of exactly 1024 bytes: "0", blanks, then `word` starting at index `at`.
std::string zeroThenWordAt(size_t at, const std::string &word) {
  // `at` must be at least 1, since at - 1 is unsigned and would wrap for 0.
  std::string s = "0" + std::string(at - 1, ' ') + word;
  // Pads a short text and also cuts a long one: with `at` 1020 only "SECT" remains, in bytes 1020
  // to 1023.
  s.resize(1024, ' ');
  // This second word begins at index 1024, past the probe's read, so it must not influence the
  // judgement.
  return s + "SECTION";
}

// The words count only when whole, whatever their case, with blanks, tabs, CR or LF around them.
// The zero byte case passes its length of 9 explicitly; otherwise the string would end after "0"
// and repeat the case "0 alone".
INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    ::testing::Values(
        ProbeCase{"comment group", "999\nmade by a drawing program\n", true},
        ProbeCase{"section after blanks", "  \n  0\nSECTION\n  2\nHEADER\n", true},
        ProbeCase{"section in lower case", "0\nsection\n", true},
        ProbeCase{"section mixed case, CR LF", "0\r\nSection\r\n", true},
        ProbeCase{"section at the end of a short file", "\t0 SECTION", true},
        ProbeCase{"SECTIONS", "0\nSECTIONS\n", false}, ProbeCase{"9999", "9999\n", false},
        ProbeCase{"0 alone", "0", false}, ProbeCase{"empty", "", false},
        ProbeCase{"delimiters only", " \t\r\n", false},
        ProbeCase{"zero byte ends the text", std::string("0\0SECTION", 9), false},
        ProbeCase{"XBM text", kXbm16, false},
        ProbeCase{"SECTION ending at byte 1024", zeroThenWordAt(1017, "SECTION"), true},
        ProbeCase{"SECTION from byte 1021 is cut to SECT", zeroThenWordAt(1020, "SECTION"), false}),
    [](const auto &p) { return caseName(p.param.what); });

// A FileInfo filled with a sentinel, so that writes outside the named fields show.
FileInfo sentinelInfo() {
  FileInfo info;
  // Filling the raw bytes sets any padding too, which lets the tests compare whole records with
  // memcmp.
  std::memset(&info, 0x5A, sizeof info);
  return info;
}

int32_t infoOn(TextStream &in, FileInfo *info) {
  InfoRequest request = infoRequest(in.handle, info, &in.streams.settings);
  return fltInfo(&request);
}

struct SizeCase {
  int32_t width, height;
  // For 33 by 2, a row of 33 bits takes two 4-byte units, 8 bytes, and two rows give 16. For 65536
  // by 524288, 8192 bytes a row times the height is exactly 2 to the power 32, which wraps to 0.
  uint32_t imageSize;
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class InfoValues : public ::testing::TestWithParam<SizeCase> {};

TEST_P(InfoValues, OnlyTheNamedFieldsAreWritten) {
  const SizeCase &c = GetParam();
  FileInfo info = sentinelInfo();
  const std::string text = "#define s_width " + std::to_string(c.width) + "\n#define s_height " +
                           std::to_string(c.height) + "\nstatic char s_bits[] = {\n";
  TextStream in(text);
  ASSERT_EQ(infoOn(in, &info), FLT_SUCCESS);
  // The expected record starts from the same sentinel and gets just the seven fields an info sets,
  // so a stray write to another field shows up as a difference.
  FileInfo want = sentinelInfo();
  want.format = FLT_FORMAT_XBM;
  want.width = c.width;
  want.height = c.height;
  want.bitsPerPixel = 1;
  want.imageSize = c.imageSize;
  want.infoCode1 = 1;
  want.infoCode2 = 0;
  EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0)
      << "imageSize " << info.imageSize << ", want " << c.imageSize;
}

// Rows padded to 4 bytes, times the height, in wrapping unsigned arithmetic.
INSTANTIATE_TEST_SUITE_P(Cases, InfoValues,
                         ::testing::Values(SizeCase{16, 16, 64}, SizeCase{33, 2, 16},
                                           SizeCase{1, 1, 4}, SizeCase{32, 3, 12},
                                           SizeCase{64, 1, 8}, SizeCase{-5, 2, 0},
                                           SizeCase{65536, 524288, 0},
                                           SizeCase{INT32_MAX, 2, 536870912u}));

// The picture after the "999" line is valid, so the refusal comes from the probe alone. Its
// FLT_SUCCESS turns into FLT_NOT_XBM for the host.
TEST(Info, RefusedTextLeavesInfoUntouchedAndStreamAtStart) {
  FileInfo info = sentinelInfo();
  TextStream in("999\n" + kXbm16);
  EXPECT_EQ(infoOn(in, &info), FLT_NOT_XBM);
  EXPECT_EQ(in.position(), 0);
  FileInfo untouched = sentinelInfo();
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
}

// This text passes the probe and then ends without a bits line. The record must be filled only
// after the header has parsed, or the width would already show.
TEST(Info, HeaderFailureLeavesInfoUntouched) {
  FileInfo info = sentinelInfo();
  TextStream in("#define i_width 16\n");
  EXPECT_EQ(infoOn(in, &info), FLT_BAD_TEXT);
  FileInfo untouched = sentinelInfo();
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
}

TEST(Info, StreamLeftWhereTheProbeReadEnded) {
  FileInfo info = sentinelInfo();
  // The padding makes the text 2071 bytes long, so that the end of the probe's read differs from
  // the end of the file.
  TextStream in(kXbm16 + std::string(2000, '\n'));
  ASSERT_EQ(infoOn(in, &info), FLT_SUCCESS);
  // The probe leaves the stream at 1024, and the header parser, entered there, moves it back to
  // that place when done.
  EXPECT_EQ(in.position(), 1024);
  EXPECT_EQ(in.streams.count(StreamOp::Close), 0u);
}

// Same text as in the refusal test above, but without its buffer the probe cannot judge it. The
// header parser then passes over the "999" line and finds the defines.
TEST(Info, ProbeWithoutBufferDoesNotStopTheInfo) {
  FileInfo info = sentinelInfo();
  TextStream in("999\n" + kXbm16);
  const int32_t blocks = heldBlocks();
  // The first allocation of an info is the probe's buffer; the second, for the array name, has to
  // succeed here.
  kernFailAllocation(1);
  EXPECT_EQ(infoOn(in, &info), FLT_SUCCESS);
  kernFailAllocation(0);
  EXPECT_EQ(int32_t{info.width}, 16);
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
}

TEST(Info, MissingRequestOrInfoIsRefusedBeforeSettings) {
  MemStreams streams;
  KernValueStats before, after;
  kernGetValueStats(&before);
  EXPECT_EQ(fltInfo(nullptr), FLT_NO_REQUEST);
  // The handle 3 was never opened on these streams, which does no harm because the missing info is
  // noticed before any stream call.
  InfoRequest request = infoRequest(3, nullptr, &streams.settings);
  EXPECT_EQ(fltInfo(&request), FLT_NO_REQUEST);
  kernGetValueStats(&after);
  // An unchanged count shows that the host's settings were not applied for either refused request.
  EXPECT_EQ(after.applyCalls, before.applyCalls);
  EXPECT_TRUE(streams.log.empty());
}

TEST(Info, KernelStreamsOnARealFile) {
  const std::string path = writeTempFile("info.xbm", kXbm16);
  const StreamHandle h = kernOpen(path.c_str(), FLT_OPEN_READ, FLT_MODE_READABLE, 0);
  ASSERT_GE(h, 0);
  FileInfo info = sentinelInfo();
  // No settings are passed, so this run covers the path without the in-memory stream routines.
  InfoRequest request = infoRequest(h, &info);
  EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
  EXPECT_EQ(int32_t{info.width}, 16);
  EXPECT_EQ(int32_t{info.height}, 16);
  // 16 pixels fill 2 bytes, padded to 4, times 16 rows.
  EXPECT_EQ(uint32_t{info.imageSize}, 64u);
  // The module never closes the host's stream.
  EXPECT_EQ(kernClose(h, 0), 0);
}

}  // namespace
