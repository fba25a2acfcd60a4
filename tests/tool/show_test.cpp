// xbmtool show for every input format, fitted to the terminal's width and
// height, and several files one after another.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

// Runs xbmtool show and checks the text it draws, in which one character covers two cells, one
// above the other. The tests write their images into the fixture's folder, draw them through
// Show::tool, and take the output apart with linesOf, characters and inkOf. Expected drawings come
// from the XBM smiley, from short literals, or from the share of black pixels that convert gives
// for the same file and tone.
const std::string kSmiley = std::string(XBM_EXAMPLES) + "/smiley.xbm";

// The half blocks are drawn where the locale's character set is UTF-8.
class Show : public ToolFixture {
 protected:
  // Hides the fixture's tool() and adds the locale after the caller's own settings. A test that
  // needs another locale has to call ToolFixture::tool, or both values of LC_ALL would be passed.
  RunResult tool(const std::vector<std::string> &args, std::vector<std::string> env = {}) {
    env.push_back("LC_ALL=C.UTF-8");
    return ToolFixture::tool(args, env);
  }
};

// Lines of the drawing, and the widest in characters (a half block is three bytes).
std::vector<std::string> linesOf(const std::string &text) {
  // Each line ends at a newline. Empty lines are kept, and text after the last newline is dropped.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Counts the bytes that do not continue a UTF-8 sequence, those not of the form 10xxxxxx. A full
// block is E2 96 88: only E2 is counted, so it makes one character.
size_t characters(const std::string &line) {
  size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

TEST_F(Show, DrawsAPngAsItsXbm) {
  Bitmap smiley;
  ASSERT_TRUE(parseXbm(slurp(kSmiley), smiley));
  PngLayout rgba{};
  rgba.colorType = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
  rgba.bitDepth = 8;
  rgba.grayTransparent = -1;
  writePng(dir / "smiley.png", 16, 16, rgba, [&](int32_t x, int32_t y, uint16_t *c) {
    // The grays lie well to either side of half, and alpha 255 keeps the pixel opaque, so the
    // default threshold gives back the smiley's own pixels.
    c[0] = c[1] = c[2] = smiley.at(x, y) ? 30 : 220;
    c[3] = 255;
  });
  // With maxval 1 a PGM sample of 0 is black, the reverse of Bitmap, where 1 is ink. Hence the
  // swapped digits.
  spit(
      dir / "smiley.pgm", "P2 16 16 1\n" + [&] {
        std::string samples;
        for (uint8_t p : smiley.pixels) samples += p ? "0 " : "1 ";
        return samples;
      }());
  std::string want = tool({"show", kSmiley}).out;
  // Sixteen rows at two a line make 8 lines. This also keeps the comparisons below from passing on
  // empty output.
  ASSERT_EQ(linesOf(want).size(), 8u);
  for (const char *file : {"smiley.png", "smiley.pgm"}) {
    RunResult r = tool({"show", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want) << file;
  }
}

TEST_F(Show, FitsATallImageIntoTheTerminalsHeight) {
  // 16 x 4000, its left half black: at 2 rows a line it would take 2000 lines.
  Bitmap tall(16, 4000);
  for (int32_t y = 0; y < tall.height; y++)
    for (int32_t x = 0; x < 8; x++) tall.at(x, y) = 1;
  spit(dir / "tall.pbm", pbmRaw(tall));
  // An explicit --height wins over LINES and gives up no line to the prompt: 10 stays 10, while
  // LINES=24 alone gives 23.
  struct {
    std::vector<std::string> args, env;
    size_t lines;
  } cases[] = {
      {{"show", "tall.pbm"}, {"LINES=24"}, 23},  // the prompt keeps a line
      {{"show", "tall.pbm"}, {"LINES=5"}, 4},
      {{"show", "tall.pbm", "--height", "10"}, {"LINES=24"}, 10},
      {{"show", "tall.pbm", "--height", "2000"}, {}, 2000},  // asked for: whole
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back() + " " + (c.env.empty() ? "" : c.env[0]));
    RunResult r = tool(c.args, c.env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = linesOf(r.out);
    EXPECT_EQ(lines.size(), c.lines);
    // rfind at position 0 matches only at the start of the line. The black half must survive even
    // the cut from 4000 rows to the 8 cells of four lines.
    for (const std::string &line : lines)
      EXPECT_EQ(line.rfind("\u2588", 0), 0u) << line;  // ink on the left
  }
}

TEST_F(Show, EveryWidthGivesADrawingThatFits) {
  // Goes one past the image's 16 columns, so reduced, exact and spare widths are all covered.
  for (int width = 1; width <= 17; width++) {
    SCOPED_TRACE(width);
    RunResult r = tool({"show", kSmiley, "--width", std::to_string(width)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    size_t inked = 0;
    for (const std::string &line : lines) {
      EXPECT_LE(characters(line), static_cast<size_t>(width)) << line;
      inked += !line.empty();
    }
    // The outline stays visible at every reduction: no blank lines.
    EXPECT_EQ(inked, lines.size()) << r.out;
  }
  // Four columns by four cells: only the corner cells are blank, which leaves the lower halves at
  // the ends of the first line and the upper halves at the ends of the second.
  EXPECT_EQ(tool({"show", kSmiley, "--width", "4"}).out,
            "\u2584\u2588\u2588\u2584\n"
            "\u2580\u2588\u2588\u2580\n");
}

TEST_F(Show, SeveralFilesEachUnderItsName) {
  spit(dir / "a.xbm", slurp(kSmiley));
  spit(dir / "b.pbm", pbmRaw(randomBitmap(40, 6, 9)));
  // The first drawing is made without --width, yet it can be compared with the joint run below,
  // since 16 columns fit into 20 unreduced.
  RunResult one = tool({"show", "a.xbm"}), two = tool({"show", "b.pbm", "--width", "20"});
  RunResult r = tool({"show", "a.xbm", "missing.png", "b.pbm", "--width", "20"});
  EXPECT_EQ(r.exitCode, 1);
  // The missing file costs the exit status but not the files after it. A blank line separates the
  // drawings, and the caption gives a scale only where the image was reduced, here 40 columns to
  // 20.
  EXPECT_EQ(r.out, "a.xbm: 16 x 16\n" + one.out + "\nb.pbm: 40 x 6, 1/2 scale\n" + two.out);
  EXPECT_EQ(
      r.err,
      "xbmtool: missing.png: the file cannot be opened: No such file or directory (status -10)\n");
  r = tool({"show", "a.xbm", "--width", "0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(
      r.err,
      "xbmtool: --width must be a number of columns from 1 to 100000 (see xbmtool show --help)\n");
}

// Ink cells of a drawing, and all its cells (two a character, a line's
// trailing blanks counted).
struct InkCount {
  size_t ink = 0, cells = 0;
};

// The caller gives the width because a line may end before its trailing blanks. Expects half-block
// drawings: a space is one byte and any other glyph three, so a line of an upper half, a space and
// a full block adds 1 + 0 + 2 ink cells.
InkCount inkOf(const std::string &drawing, size_t columns) {
  InkCount n;
  for (const std::string &line : linesOf(drawing)) {
    n.cells += 2 * columns;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        i++;
        continue;
      }
      std::string glyph = line.substr(i, 3);
      n.ink += glyph == "\u2588" ? 2 : 1;
      i += 3;
    }
  }
  return n;
}

TEST_F(Show, GrayCellsTakeTheInkShareOfTheImage) {
  // A horizontal ramp from black to white, and a flat 50 % gray, 400 x 200:
  // at 1/10 scale each cell averages 100 pixels.
  std::string ramp = "P5\n400 200\n255\n", flat = ramp;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 400; x++) {
      // Integer division maps x = 0 to 0 and x = 399 to 255. Column 200 gets 127 and column 201
      // gets 128, so a threshold of 50 makes 201 of the 400 columns black.
      ramp += static_cast<char>(x * 255 / 399);
      flat += static_cast<char>(128);
    }
  spit(dir / "ramp.pgm", ramp);
  spit(dir / "flat.pgm", flat);
  for (const char *file : {"ramp.pgm", "flat.pgm"})
    for (const char *tone : {"--threshold=50", "--dither"}) {
      SCOPED_TRACE(std::string(file) + " " + tone);
      ASSERT_EQ(tool({"convert", file, "out.xbm", tone}).exitCode, 0);
      Bitmap converted = xbmPixels("out.xbm");
      double want = 100.0 * static_cast<double>(converted.black()) /
                    static_cast<double>(converted.pixels.size());
      RunResult r = tool({"show", file, "--width", "40", tone});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      InkCount got = inkOf(r.out, 40);
      // 400 x 200 at 1/10 is 40 x 20 cells, drawn as 10 lines.
      ASSERT_EQ(got.cells, 40u * 20u);
      double share = 100.0 * static_cast<double>(got.ink) / static_cast<double>(got.cells);
      // The tolerance is five percentage points, or 40 of the 800 cells.
      EXPECT_NEAR(share, want, 5.0) << r.out;
    }
}

TEST_F(Show, AsciiWhereTheLocaleIsNotUtf8) {
  RunResult blocks = tool({"show", kSmiley});
  for (const char *locale : {"LC_ALL=C", "LC_ALL=POSIX"}) {
    SCOPED_TRACE(locale);
    RunResult r = ToolFixture::tool({"show", kSmiley}, {locale});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string want = blocks.out;
    // Turns the block drawing into the expected ASCII one, three bytes to one character. The inner
    // loop ends because no replacement contains the glyph being searched for.
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"\u2580", "\""}, {"\u2584", "."}, {"\u2588", "#"}})
      for (size_t at; (at = want.find(from)) != std::string::npos;) want.replace(at, 3, to);
    EXPECT_EQ(r.out, want);
  }
}

}  // namespace
