// The header parser: which defines count, the bits line, the brace, and the
// stream and memory it leaves behind.
#include <gtest/gtest.h>

#include "reader_support.h"
#include "xbm/reader/reader.h"

using namespace xbmtest;

namespace {

// Just the two defines, 42 characters in all, without a bits line; cases append their own bits
// line so that a table row shows only what it varies.
const std::string kFoo = "#define foo_width 16\n#define foo_height 2\n";
// The brace ends the same line as the array name, so after kFoo it sits at index 76 and the data
// begins at 77.
const std::string kCharBits = "static unsigned char foo_bits[] = {\n 0x01, 0x02,\n 0x03, 0x04};\n";

struct HeaderCase {
  const char *what;
  std::string text;
  // Cases that should parse write 1 here, and Result compares it with FLT_SUCCESS before it looks
  // at the fields below.
  int32_t status;
  // Failing cases leave these out; Result returns before the defaults could be compared.
  int32_t width = 0, height = 0;
  // 1 when the bits line declares char items, 0 for short items. When both words stand in the
  // line, short wins.
  uint8_t charElements = 0;
  // dataOffset on success: just after the last "{" of the text
};

// GoogleTest picks this overload up by argument type; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.what; }

class HeaderParse : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderParse, Result) {
  const HeaderCase &c = GetParam();
  TextStream in(c.text);
  // Position 5 lies inside the first "#define", so the parser has to move to the start by itself
  // to see that line. A nonzero entry position also tells a true restore from a plain rewind to 0.
  ASSERT_EQ(ioSeek(in.handle, 5, FLT_SEEK_SET), 5);
  // Counted once the stream exists, so the later comparison covers the parse alone.
  const int32_t blocks = kernOutstandingBlocks();
  XbmHeader header;
  ASSERT_EQ(xbmReadHeader(in.handle, &header), c.status);
  // This and the two checks below stand before the early return, so they hold for failed parses as
  // well as good ones.
  EXPECT_EQ(in.position(), 5) << "the stream goes back where it was";
  // The array name is needed only while parsing. Null here together with an unchanged block count
  // means the caller has nothing to free, even after success.
  EXPECT_EQ(header.name, nullptr);
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
  if (c.status != FLT_SUCCESS) return;
  EXPECT_EQ(header.width, c.width);
  EXPECT_EQ(header.height, c.height);
  EXPECT_EQ(header.charElements, c.charElements);
  // Searching from the end skips braces in earlier text, such as the one inside the comment of a
  // define. A new case must therefore keep its opening brace the last "{" of its text.
  EXPECT_EQ(header.dataOffset, static_cast<int32_t>(c.text.rfind('{') + 1));
}

// Each item is 4 characters, so 70 items make 280, more than the 255 bytes one line read takes.
// The commas give the line reader a place to cut.
std::string longRow(int items) {
  std::string s;
  for (int i = 0; i < items; ++i) s += "0x1,";
  return s;
}

// Failing cases fall into two groups. FLT_NOT_XBM means a bits line was reached but its type word
// or a usable width or height was missing; FLT_BAD_TEXT means the text ended, or held a bad byte,
// before the bits line or its brace was found. The first define fixes the array name by losing its
// last underscore part: "foo_x_hot" gives "foo_x", so "foo_bits" is never matched, while "foo_x"
// gives "foo" and matches it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderParse,
    ::testing::Values(
        HeaderCase{"char array", kFoo + kCharBits, 1, 16, 2, 1},
        HeaderCase{"short array", kFoo + "static unsigned short foo_bits[] = {\n 0x0201};\n", 1, 16,
                   2, 0},
        HeaderCase{"short wins over char", kFoo + "static char foo_bits[] = { /* short */\n", 1, 16,
                   2, 0},
        HeaderCase{"int array", kFoo + "static int foo_bits[] = {\n", FLT_NOT_XBM},
        HeaderCase{"type word inside the name does not count",
                   "#define shortcut_width 16\n#define shortcut_height 2\n"
                   "static unsigned char shortcut_bits[] = {\n",
                   1, 16, 2, 1},
        HeaderCase{"short array named char",
                   "#define char_width 16\n#define char_height 2\n"
                   "static short char_bits[] = {\n",
                   1, 16, 2, 0},
        HeaderCase{"type word only in the name",
                   "#define short_width 8\n#define short_height 1\nshort_bits[] = {\n",
                   FLT_NOT_XBM},
        HeaderCase{"hot spot after width",
                   "#define foo_width 16\n#define foo_x_hot 3\n#define foo_y_hot 1\n"
                   "#define foo_height 2\n" +
                       kCharBits,
                   1, 16, 2, 1},
        HeaderCase{"hot spot first fixes name foo_x", "#define foo_x_hot 1\n" + kFoo + kCharBits,
                   FLT_BAD_TEXT},
        HeaderCase{"hot spot first, foo_x_bits",
                   "#define foo_x_hot 1\n" + kFoo + "static char foo_x_bits[] = {\n", 1, 16, 2, 1},
        HeaderCase{"suffix is case sensitive",
                   "#define FOO_WIDTH 16\n#define FOO_HEIGHT 2\nstatic char FOO_bits[] = {\n",
                   FLT_NOT_XBM},
        HeaderCase{"VERSION_MAJOR fixes name VERSION",
                   "#define VERSION_MAJOR 1\n" + kFoo + kCharBits, FLT_BAD_TEXT},
        HeaderCase{"prefixes are not compared",
                   "#define foo_x 0\n#define bar_width 8\n#define baz_height 3\n" + kCharBits, 1, 8,
                   3, 1},
        HeaderCase{"name with underscores",
                   "#define my_pic_width 9\n#define my_pic_height 4\nstatic char my_pic_bits[] "
                   "= {\n",
                   1, 9, 4, 1},
        HeaderCase{"empty name from _width",
                   "#define _width 8\n#define _height 1\nchar x_bits[] = {\n", 1, 8, 1, 1},
        HeaderCase{"brace on the next line", kFoo + "static char foo_bits[] =\n\n   {0x01,\n", 1,
                   16, 2, 1},
        HeaderCase{"brace in a cut line", kFoo + "static char foo_bits[] = {" + longRow(70) + "\n",
                   1, 16, 2, 1},
        HeaderCase{"brace after a cut line",
                   kFoo + "static char foo_bits[] = /*" + longRow(70) + "*/ {\n", 1, 16, 2, 1},
        HeaderCase{"CR LF line ends",
                   "#define foo_width 16\r\n#define foo_height 2\r\nstatic char foo_bits[] = "
                   "{\r\n",
                   1, 16, 2, 1},
        HeaderCase{"define without blank or value",
                   "#define\tfoo_width\t16\n#define foo_height\n#definefoo_height 2\n" + kCharBits,
                   1, 16, 2, 1},
        HeaderCase{"negative sizes", "#define a_width -5\n#define a_height -3\nchar a_bits[]={\n",
                   1, -5, -3, 1},
        HeaderCase{"non-numeric value",
                   "#define foo_width sixteen\n#define foo_height 2\n" + kCharBits, FLT_NOT_XBM},
        HeaderCase{"zero height", "#define foo_width 16\n#define foo_height 0\n" + kCharBits,
                   FLT_NOT_XBM},
        HeaderCase{"height only after the bits line",
                   "#define foo_width 16\nstatic char foo_bits[] =\n#define foo_height 2\n{\n",
                   FLT_NOT_XBM},
        HeaderCase{"define holding the pattern is a define",
                   "#define foo_width 16 /* foo_bits char { */\n#define foo_height 2\n" + kCharBits,
                   1, 16, 2, 1},
        HeaderCase{"no bits line", kFoo + "/* nothing */\n", FLT_BAD_TEXT},
        HeaderCase{"no brace", kFoo + "static char foo_bits[] =\n", FLT_BAD_TEXT},
        HeaderCase{"bad byte before the brace", kFoo + "static char foo_bits[] = /* \xE9 */ {\n",
                   FLT_BAD_TEXT},
        HeaderCase{"empty file", "", FLT_BAD_TEXT}),
    [](const auto &p) { return caseName(p.param.what); });

// The width is read as 8 and then replaced by 24, so a parser that stopped looking once both sizes
// were known would fail here.
TEST(HeaderParser, LastDefineCounts) {
  TextStream in("#define a_width 8\n#define a_height 2\n#define a_width 24\nchar a_bits[]={\n");
  XbmHeader header;
  ASSERT_EQ(xbmReadHeader(in.handle, &header), FLT_SUCCESS);
  EXPECT_EQ(header.width, 24);
}

// The null record is refused before the first stream call, which the empty log proves.
TEST(HeaderParser, UnwritableRecordIsRefused) {
  TextStream in(kFoo + kCharBits);
  EXPECT_EQ(xbmReadHeader(in.handle, nullptr), FLT_BAD_TEXT);
  EXPECT_TRUE(in.streams.log.empty());
}

TEST(HeaderParser, FailedMoveToTheStart) {
  TextStream in(kFoo + kCharBits);
  // Calls are numbered from 0, so 1 is the move to the start. Reading on from the entry position
  // could miss defines, hence a failure here has to end the parse.
  in.streams.failCall(1, Fault::SeekFails);  // after the entry position query
  XbmHeader header;
  EXPECT_EQ(xbmReadHeader(in.handle, &header), FLT_SEEK_FAILED);
}

TEST(HeaderParser, NoBlockForTheName) {
  TextStream in(kFoo + kCharBits);
  // The first allocation of a parse is the block for the array name.
  kernFailAllocation(1);
  XbmHeader header;
  EXPECT_EQ(xbmReadHeader(in.handle, &header), FLT_NO_MEMORY);
  // Switches the fault off again, so that it cannot reach a later allocation or test.
  kernFailAllocation(0);
  // The stream was at 0 on entry, and running out of memory partway through the defines still
  // moves it back there.
  EXPECT_EQ(in.position(), 0);
  EXPECT_EQ(header.name, nullptr);
}

}  // namespace
