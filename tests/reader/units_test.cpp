// The row decoder's ways of reading its texts: the scalar item pass and
// every vector unit this processor has must give the general field loop's
// statuses, rows and stream calls, on the usual layouts and on the texts
// that leave the plain run of items (the fuzz target infoLoad does the same
// on arbitrary input).
#include <gtest/gtest.h>

#include <cstring>

#include "reader_support.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"
#include "xbm/reader/text.h"

using namespace xbmtest;

namespace {

// charElements is 1 where an item gives one byte and 0 where it gives two. rows is how many rows
// are asked for, not how many the data holds: decoding ends with the first row that fails.
struct UnitCase {
  const char *what;
  int32_t width;
  uint8_t charElements;
  int rows;
  std::string data;  // the text from the first element on
};

void PrintTo(const UnitCase &c, std::ostream *os) { *os << c.what; }

// The stream calls count as part of the result: a unit that gave the right rows but read or moved
// the stream in another way would still differ from the general loop.
struct Outcome {
  std::vector<int32_t> statuses;
  std::vector<uint8_t> bytes;
  std::vector<StreamCall> calls;
};

// Decodes the rows one after another from a fresh stream, each going on from where the row before
// left the position.
Outcome decode(const UnitCase &c, XbmUnit unit) {
  TextStream in(c.data);
  XbmHeader header{};
  header.width = c.width;
  const uint32_t rowBytes = static_cast<uint32_t>(xbmRowBytes(c.width));
  Outcome o;
  for (int r = 0; r < c.rows; ++r) {
    XbmUnit each = unit;  // every row starts with the unit, also after short lines
    // The fill makes untouched bytes visible. A failing row is still appended below before the
    // loop ends, so the units must also agree on how much of it they wrote.
    std::vector<uint8_t> row(rowBytes, 0xAA);
    o.statuses.push_back(
        xbmDecodeRowWith(in.handle, &header, row.data(), rowBytes, c.charElements, &each));
    o.bytes.insert(o.bytes.end(), row.begin(), row.end());
    if (o.statuses.back() != FLT_SUCCESS) break;
  }
  o.calls = in.streams.log;
  return o;
}

// Item i has its % replaced by the two hexadecimal digits of (i * 37 + 11) & 0xFF: 0b, 30, 55 and
// so on, so neighbouring items differ. An item without a % would make replace throw. A line end
// follows each full group of perLine items; of 150 items at 12 a line, the last six stay without
// one.
std::string repeat(const std::string &item, int count, int perLine, const char *lineEnd) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char value[8];
    std::snprintf(value, sizeof value, "%02x", (i * 37 + 11) & 0xFF);
    std::string one = item;
    one.replace(one.find("%"), 1, value);
    text += one;
    if ((i + 1) % perLine == 0) text += lineEnd;
  }
  return text;
}

class RowDecoderUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(RowDecoderUnits, EveryUnitReadsAsTheGeneralLoop) {
  const UnitCase &c = GetParam();
  const Outcome general = decode(c, XBM_UNIT_GENERAL);
  // The general loop is the reference, so the units compared with it start one above.
  for (XbmUnit unit = XBM_UNIT_GENERAL + 1; unit <= xbmWidestUnit(); ++unit) {
    SCOPED_TRACE(int(unit));
    const Outcome vector = decode(c, unit);
    EXPECT_EQ(vector.statuses, general.statuses);
    EXPECT_EQ(vector.bytes, general.bytes);
    ASSERT_EQ(vector.calls.size(), general.calls.size());
    for (size_t i = 0; i < general.calls.size(); ++i) {
      const StreamCall &have = vector.calls[i], &want = general.calls[i];
      EXPECT_TRUE(have.op == want.op && have.a == want.a && have.b == want.b &&
                  have.result == want.result)
          << "call " << i << ": have " << int(have.op) << "(" << have.a << ", " << have.b
          << ") = " << have.result << ", want " << int(want.op) << "(" << want.a << ", " << want.b
          << ") = " << want.result;
    }
  }
}

// Width 40 is five bytes a row, so with twelve items a line the third row, items 10 to 14, runs
// over a line end. Width 24 in 16-bit elements takes two items for three bytes and drops the last
// high byte. Behind 61 blanks the first item covers offsets 61 to 64, so its second digit falls
// into the next 64-byte block. Several cases ask for more rows than the data holds, which compares
// the failures too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowDecoderUnits,
    ::testing::Values(
        UnitCase{"twelve per line, rows across lines", 40, 1, 30,
                 repeat("0x%, ", 150, 12, "\n   ")},
        UnitCase{"row per line, lines cut at commas", 800, 1, 3, repeat(" 0x% ,", 300, 100, "\n")},
        UnitCase{"16-bit, odd row", 24, 0, 12, repeat("0x%a5, ", 40, 8, "\n")},
        UnitCase{
            "a comment between items", 32, 1, 3,
            "0x01, /* c */ 0x02, 0x03, 0x04,\n 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,\n0x0b, 0x0c,"},
        UnitCase{"tabs and carriage returns", 24, 1, 2,
                 "\t0x01,\t0x02,\r\n0x03,\r\n0x04, 0x05, 0x06,"},
        UnitCase{"line ends before content", 16, 1, 2, "\n\n  0x01,\n\r\n 0x02, 0x03, 0x04,\n"},
        UnitCase{"capital X and letters", 16, 1, 2, "0X0A, 0Xff, 0xAb, 0xcD,"},
        UnitCase{"three digits, decimal, octal", 32, 1, 2,
                 "0x123, 1, 017, 0x1, 255, 0377, -1, +7,"},
        UnitCase{"two numbers in one field", 16, 1, 2, "0x01 0x02, 0x03, 0x04, 0x05,"},
        UnitCase{"empty fields and a bare 0x", 16, 1, 2, ",,0x01, 0x, 0x02,, 0x03, 0x04,"},
        UnitCase{"16-bit array with 2-digit items", 16, 0, 3, "0x12, 0x34, 0x5678, 0x9a,"},
        UnitCase{"8-bit array with 4-digit items", 16, 1, 2, "0x1234, 0x56, 0x78, 0x9a,"},
        UnitCase{"bad byte after the line end", 16, 1, 3, "0x01, 0x02,\n\x01 0x03, 0x04,\n"},
        UnitCase{"bad byte before the line end", 16, 1, 2, "0x01, 0x02, \x80 0x03,\n0x04,\n"},
        UnitCase{"text without a last comma", 24, 1, 2, "0x01, 0x02, 0x03, 0x04"},
        UnitCase{"closing brace", 16, 1, 3, "0x01, 0x02,\n0x03, 0x04 };\n"},
        UnitCase{"255 blanks", 8, 1, 1, std::string(300, ' ')},
        UnitCase{"items across the 64-byte blocks", 8, 1, 60,
                 std::string(61, ' ') + repeat("0x%,", 20, 20, "") + std::string(3, ' ') +
                     repeat("0x%  ,", 40, 40, "\n")},
        UnitCase{"no comma in a full chunk", 8, 1, 2, "0x01," + std::string(300, 'z')},
        UnitCase{"the end of the data", 16, 1, 4, "0x01, 0x02, 0x03,"},
        UnitCase{"the data ends inside an item", 24, 1, 3, "0x01, 0x02, 0x0"},
        UnitCase{"the data ends after 0x", 24, 1, 3, "0x01, 0x02, 0x"},
        UnitCase{"blanks after the items, then the line end", 24, 1, 2,
                 "0x01, 0x02,   \n  0x03,   \r\n0x04, 0x05, 0x06,"},
        UnitCase{"a zero byte after an item", 16, 1, 2, std::string("0x01,\0 0x02, 0x03,", 18)},
        UnitCase{"a tab after an item", 24, 1, 2, "0x01,\t0x02, 0x03,\n0x04,\t\n0x05, 0x06,"},
        UnitCase{"blanks before each comma", 24, 1, 2, "0x01   , 0x02 ,0x03,\n0x04  ,\n0x05,0x06,"},
        UnitCase{"the item layout changes inside a text", 96, 1, 1,
                 "0x01, 0x02, 0x03,  0x04, 0X05,0x06, 0x7, 0x08 , 0x09, 0x0a, 0x0b, 0x0c,\n"},
        UnitCase{"a bad digit among repeated items", 48, 1, 1,
                 "0x01, 0x02, 0x03, 0xg4, 0x05, 0x06, 0x07,\n"}),
    [](const auto &param) { return caseName(param.param.what); });

// The comparison above means something only where a pass takes items: here
// the scalar pass and the widest vector unit do, on the usual layouts. The
// scalar pass takes the 8-bit run a text opens with, a vector pass all the
// text's items or none.
TEST(RowDecoderUnits, UsualTextsAreTakenInOnePass) {
  // A count of -1 means the pass does not take the text: the scalar one with 16-bit elements, the
  // vector one with a comment between items. A count of 0 is a scalar run that ends before its
  // first item, here at a leading tab. An item without its comma is not counted, so "0x02}" leaves
  // two items and itemsEnd false.
  struct Layout {
    const char *text;
    uint8_t charElements;
    int32_t scalar, vector;  // the items each takes
    bool itemsEnd;           // for both, where they take any
  } layouts[] = {
      {"   0x00, 0x01, 0x02,\n", 1, 3, 3, true},
      {" 0x00 , 0x01 , 0x02 ,\n", 1, 3, 3, true},
      {"0x00,0x01,0x02,\r\n", 1, 3, 3, true},
      {"0x0001, 0x0203,\n", 0, -1, 2, true},
      {"   0x00, 0x01, 0x02};\n", 1, 2, 2, false},
      {"0x00, /**/ 0x01,\n", 1, 1, -1, false},
      {"\t0x00, 0x01,\n", 1, 0, 2, true},
      {"0x00, 0x01, 0x02,  0x03,0x04,\n", 1, 5, 5, true},
  };
  const XbmUnit widest = xbmWidestUnit();
  for (XbmUnit unit : {XbmUnit{XBM_UNIT_SCALAR}, widest}) {
    if (unit == XBM_UNIT_SCALAR && widest == XBM_UNIT_SCALAR) continue;
    for (const Layout &l : layouts) {
      SCOPED_TRACE(std::string(l.text) + ", unit " + std::to_string(unit));
      TextStream in(l.text);
      XbmText text;
      std::memset(text.bytes, 0, sizeof text.bytes);
      // The unit and the element size are inputs that the scan finds in the text object, so they
      // are set before the read; items and itemsEnd are read back as its results.
      text.unit = unit;
      text.charElements = l.charElements;
      int32_t consumed = 0, at = -1;
      ASSERT_EQ(
          xbmReadLineWith(in.handle, text.bytes, XBM_LINE_SIZE, &consumed, &at, xbmScanText, &text),
          FLT_SUCCESS);
      const int32_t items = unit == XBM_UNIT_SCALAR ? l.scalar : l.vector;
      EXPECT_EQ(text.items, items);
      // A pass that took no items must not report that they ended, whatever the table says for the
      // other pass.
      EXPECT_EQ(text.itemsEnd, items > 0 && l.itemsEnd);
    }
  }
}

}  // namespace
