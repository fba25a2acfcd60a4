// The row decoder: element widths, mirroring, fields without numbers, rows
// spread over lines, and where each row leaves the stream.
#include <gtest/gtest.h>

#include "reader_support.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"

using namespace xbmtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Each case feeds a text to xbmDecodeRow one row at a time and compares the bytes of every row,
// since a row must start where the one before left the stream. The parameterized test covers the
// accepted forms of the text; the separate tests below cover long lines, early ends, refused
// arguments and a failing seek. Bits come out mirrored, so 0x01 is expected as 0x80.
struct DecodeCase {
  const char *what;
  int32_t width;
  uint8_t charElements;
  std::string data;  // the text from the first element on
  std::vector<Bytes> rows;
  int32_t afterFirstRow = -1;  // stream position after row 0, when checked
};

// Lets GoogleTest show a case by its description instead of a dump of its bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.what; }

class DecodeRows : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRows, Rows) {
  const DecodeCase &c = GetParam();
  TextStream in(c.data);
  XbmHeader header{};
  header.width = c.width;
  const uint32_t rowBytes = static_cast<uint32_t>(xbmRowBytes(c.width));
  for (size_t r = 0; r < c.rows.size(); ++r) {
    // The filler shows up in the comparison if the decoder leaves a byte of the row unwritten.
    Bytes row(rowBytes, 0xAA);
    ASSERT_EQ(xbmDecodeRow(in.handle, &header, row.data(), rowBytes, c.charElements), FLT_SUCCESS)
        << "row " << r;
    EXPECT_EQ(row, c.rows[r]) << "row " << r;
    if (r == 0 && c.afterFirstRow >= 0) {
      EXPECT_EQ(in.position(), c.afterFirstRow);
    }
  }
}

// In 16-bit cases the low byte comes first: 0x0201 gives 01 and 02, mirrored to 0x80 and 0x40. A
// width of 20 needs (20 + 7) / 8 = 3 bytes, so the second element's high byte is dropped and the
// next row begins with a new element. Stream positions lie just after the comma of the last
// element used: "0x01, 0x02," is 11 characters long.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRows,
    ::testing::Values(
        DecodeCase{"8-bit", 16, 1, "0x01, 0x02, 0x03, 0x04, ", {{0x80, 0x40}, {0xC0, 0x20}}, 11},
        DecodeCase{"16-bit", 16, 0, "0x0201, 0x0403,", {{0x80, 0x40}, {0xC0, 0x20}}, 7},
        DecodeCase{"16-bit byte order", 16, 0, "0x0100,0x8001,", {{0x00, 0x80}, {0x80, 0x01}}},
        DecodeCase{"mirroring", 32, 1, "0x01,0x80,0x0F,0x35", {{0x80, 0x01, 0xF0, 0xAC}}},
        DecodeCase{"16-bit odd row drops the high byte",
                   20,
                   0,
                   "0x0201, 0xFF03, 0x0605, 0xFF07,",
                   {{0x80, 0x40, 0xC0}, {0xA0, 0x60, 0xE0}},
                   15},
        DecodeCase{"row continued on the next lines",
                   24,
                   1,
                   "0x01,\n 0x02,\n0x03,\n",
                   {{0x80, 0x40, 0xC0}}},
        DecodeCase{"row ending with its line", 8, 1, "0x01,\n0x02,\n", {{0x80}, {0x40}}, 5},
        DecodeCase{"last element before the brace", 8, 1, "0x01, 0x02};\n", {{0x80}, {0x40}}},
        DecodeCase{
            "comment field is passed over with its number", 8, 1, "/* c */ 0x01, 0x02,", {{0x40}}},
        DecodeCase{"closing brace field", 8, 1, "0x01,\n};\n0x02,", {{0x80}, {0x40}}},
        DecodeCase{"two numbers in one field", 16, 1, "0x01 0x02, 0x03,", {{0x80, 0xC0}}},
        DecodeCase{"blank-separated: first number of each line",
                   16,
                   1,
                   "0x01 0x02\n0x03 0x04\n",
                   {{0x80, 0xC0}}},
        DecodeCase{"any base, size and sign",
                   40,
                   1,
                   "255, 0377, 0xff, 0x1FF, -1,",
                   {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
        DecodeCase{"16-bit -1", 16, 0, "-1,", {{0xFF, 0xFF}}}),
    [](const auto &p) { return caseName(p.param.what); });

// One row per line, items without blanks, lines far longer than a chunk:
// every cut must resume at the next item's first digit.
TEST(DecodeRows, LongLinesWithoutBlanksDecodeExactly) {
  const int32_t width = 8 * 700;
  std::string data;
  std::vector<Bytes> want(3);
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; i < width / 8; ++i) {
      // The row term makes the three rows differ, so decoding the same line twice would fail.
      const unsigned v = static_cast<unsigned>((i * 7 + r * 13) & 0xFF);
      char item[8];
      snprintf(item, sizeof item, "0x%02x,", v);
      data += item;
      want[static_cast<size_t>(r)].push_back(mirroredByte(v));
    }
    data += "\n";
  }
  TextStream in(data);
  XbmHeader header{};
  header.width = width;
  for (int r = 0; r < 3; ++r) {
    Bytes row(static_cast<size_t>(width / 8));
    ASSERT_EQ(xbmDecodeRow(in.handle, &header, row.data(), static_cast<uint32_t>(row.size()), 1),
              FLT_SUCCESS);
    EXPECT_EQ(row, want[static_cast<size_t>(r)]) << "row " << r;
  }
}

TEST(DecodeRows, TextEndingEarlyKeepsWhatWasStored) {
  TextStream in("0x01, 0x02");
  XbmHeader header{};
  header.width = 24;
  Bytes row(3, 0xAA);
  EXPECT_EQ(xbmDecodeRow(in.handle, &header, row.data(), 3, 1), FLT_BAD_TEXT);
  // The last number counts without a comma after it. The third byte is 0 and not the 0xAA filler,
  // so the row was cleared before the elements were stored.
  EXPECT_EQ(row, (Bytes{0x80, 0x40, 0x00}));
}

TEST(DecodeRows, RefusalsBeforeReading) {
  TextStream in("0x01,");
  XbmHeader header{};
  header.width = 17;
  Bytes row(3, 0xAA);
  EXPECT_EQ(xbmDecodeRow(in.handle, &header, row.data(), 2, 1), FLT_BAD_BUFFER);
  // A refused call leaves the caller's row untouched; even the clearing has not happened.
  EXPECT_EQ(row, Bytes(3, 0xAA));
  EXPECT_EQ(xbmDecodeRow(in.handle, &header, nullptr, 3, 1), FLT_BAD_BUFFER);
  header.width = INT32_MAX;  // row length 268435456, computed without overflow
  EXPECT_EQ(xbmDecodeRow(in.handle, &header, row.data(), 0, 1), FLT_BAD_BUFFER);
  // The computed row length is negative here, and is refused although the given length of 0 is not
  // too large a claim.
  header.width = INT32_MIN;
  EXPECT_EQ(xbmDecodeRow(in.handle, &header, row.data(), 0, 1), FLT_BAD_BUFFER);
  // The log stays empty, so none of the refused calls touched the stream.
  EXPECT_TRUE(in.streams.log.empty());
}

TEST(DecodeRows, ZeroLengthRowReadsNothing) {
  TextStream in("0x01,");
  XbmHeader header{};
  header.width = -10;  // (-10 + 7) / 8 truncates to 0
  uint8_t row = 0xAA;
  EXPECT_EQ(xbmDecodeRow(in.handle, &header, &row, 0, 1), FLT_SUCCESS);
  EXPECT_EQ(row, 0xAA);
  EXPECT_TRUE(in.streams.log.empty());
}

TEST(DecodeRows, FailedMoveBackIsASeekFailure) {
  TextStream in("0x01, 0x02,\n");
  // The row uses only the first 5 of the line's 12 characters, so the decoder must move back to
  // just after the first comma; that seek is the one made to fail.
  in.streams.failCall(3, Fault::SeekFails);  // after the line reader's three calls
  XbmHeader header{};
  header.width = 8;
  uint8_t row;
  EXPECT_EQ(xbmDecodeRow(in.handle, &header, &row, 1, 1), FLT_SEEK_FAILED);
}

}  // namespace
