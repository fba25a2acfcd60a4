// xbmtool end to end: the built executable with the real module.
#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

// Folder of the sample images, taken from a macro that the build has to define as a string
// literal. As a std::string it can be joined to "/name.xbm" with a plain plus.
const std::string kExamples = XBM_EXAMPLES;

// Adds nothing to ToolFixture; it gives the plain tests the suite name Tool and is the base of the
// parameterized fixtures below.
class Tool : public ToolFixture {};

// ---- info ----

TEST_F(Tool, InfoReportsSizesAsTheModuleGivesThem) {
  // One pixel past 32 shows how imageSize is rounded: 33 one-bit pixels take two 4-byte words, so
  // 8 bytes a row and 16 for two rows. The 16 x 16 smiley needs one word a row, 4 * 16 = 64.
  spit(dir / "wide.xbm", asXbmText("wide", Bitmap(33, 2)));
  // A negative width is reported as it was parsed, with an image size of 0 and exit code 0.
  // Conversion and show refuse such a size; the negative_width and negative_height cases below
  // hold that half of the rule.
  spit(dir / "neg.xbm",
       "#define neg_width -8\n#define neg_height 5\nstatic char neg_bits[] = {\n0x00};\n");
  spit(dir / "smiley.xbm", slurp(kExamples + "/smiley.xbm"));
  RunResult r = tool({"info", "smiley.xbm", "wide.xbm", "neg.xbm"});
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(r.out,
            "smiley.xbm: 16 x 16, 1 bit per pixel, 64 bytes\n"
            "wide.xbm: 33 x 2, 1 bit per pixel, 16 bytes\n"
            "neg.xbm: -8 x 5, 1 bit per pixel, 0 bytes\n");
  EXPECT_EQ(r.err, "");

  // One bad file among good ones: the good line still reaches stdout, the bad file gets its
  // message on stderr, and the exit code becomes 1.
  spit(dir / "notes.txt", "just words\n");
  r = tool({"info", "smiley.xbm", "notes.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "smiley.xbm: 16 x 16, 1 bit per pixel, 64 bytes\n");
  EXPECT_EQ(r.err, "xbmtool: notes.txt: no XBM header before the text ends (status -37)\n");
}

TEST_F(Tool, InfoJsonEscapesNamesAndReportsFailures) {
  std::string odd = "a\"b\\c\td\xc3\xa9.xbm";  // quote, backslash, tab, UTF-8 letter
  spit(dir / odd, asXbmText("odd", Bitmap(16, 16)));
  spit(dir / "photo.xbm", "\x89PNG\r\n");
  // With --json a failure is a record on stdout too, with a negative status and an error text, so
  // each of the three files gets its own line in argument order. The fileBytes value 272 is the
  // exact length of what asXbmText writes for this image, so a change to that helper's layout
  // changes it.
  RunResult r = tool({"info", "--json", odd, "photo.xbm", "missing.xbm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "{\"file\":\"a\\\"b\\\\c\\u0009d\xc3\xa9.xbm\",\"status\":1,\"width\":16,\"height\":16,"
            "\"bitsPerPixel\":1,\"imageSize\":64,\"identifier\":\"odd\",\"fileBytes\":272}\n"
            "{\"file\":\"photo.xbm\",\"status\":-37,\"error\":\"not XBM text: byte 0x89 at offset "
            "0 is not "
            "printable text\"}\n"
            "{\"file\":\"missing.xbm\",\"status\":-10,\"error\":\"the file cannot be opened: No "
            "such file or "
            "directory\"}\n");
}

// ---- conversions ----

struct Direction {
  // Output file name; the test tells from ".png" in it which reader to use for the result.
  const char *out;
  bool invert;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Direction. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Direction &d, std::ostream *os) {
  *os << d.out << (d.invert ? " --invert" : "");
}

// Joins the tool fixture to a Direction parameter, so that each test body can call both tool() and
// GetParam().
class FromXbm : public Tool, public ::testing::WithParamInterface<Direction> {};

TEST_P(FromXbm, WritesThePixelsOfTheXbm) {
  // A width of 37 is no multiple of 8: a packed row takes 5 bytes with 3 bits left over, so
  // mistakes in bit order or padding show up in the comparison.
  Bitmap image = randomBitmap(37, 11, 7);
  spit(dir / "in.xbm", asXbmText("in", image));
  std::vector<std::string> args = {"convert", "in.xbm", GetParam().out};
  if (GetParam().invert) args.push_back("--invert");
  RunResult r = tool(args);
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  Bitmap got;
  // Starting at -1, which is no valid colour type or depth, keeps a value that was never filled in
  // from passing the checks.
  int colorType = -1, depth = -1;
  if (std::string(GetParam().out).find(".png") != std::string::npos) {
    ASSERT_TRUE(readPng(dir / GetParam().out, got, &colorType, &depth));
    // Two-colour pixels need no more than one bit of gray, so a wider PNG counts as a failure even
    // if its pixels are right.
    EXPECT_EQ(colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(depth, 1);
  } else {
    std::string pbm = slurp(dir / GetParam().out);
    // The header is exactly 9 characters: "P4" and its newline make 3, "37 11" and its newline
    // make 6. The size is therefore width first, with single separators and no comment.
    EXPECT_EQ(pbm.substr(0, 9), "P4\n37 11\n");
    ASSERT_TRUE(parsePbm(pbm, got));
  }
  // The expected negative is computed from the source image, not from the output of another run,
  // so both directions are checked independently.
  Bitmap want = GetParam().invert ? inverted(image) : image;
  EXPECT_EQ(got, want) << "have " << describe(got) << "want " << describe(want);
}

// Both output formats, each with and without inversion.
INSTANTIATE_TEST_SUITE_P(Formats, FromXbm,
                         ::testing::Values(Direction{"out.pbm", false}, Direction{"out.pbm", true},
                                           Direction{"out.png", false},
                                           Direction{"out.png", true}));

TEST_F(Tool, PbmBecomesXbm) {
  Bitmap image = randomBitmap(23, 9, 3);
  spit(dir / "plain.pbm", pbmPlain(image));
  spit(dir / "raw.pbm", pbmRaw(image));
  std::string raw = pbmRaw(image);
  // Builds the same image under a header with comments. The first "9\n" in the raw file is the end
  // of the size line, so everything after it is pixel data, even if the same two bytes occur again
  // later. The height in the image, in the search string and in the new header must change
  // together.
  spit(dir / "commented.pbm", "P4 # size follows\n23 9# a comment ends the header too\n" +
                                  raw.substr(raw.find("9\n") + 2));
  for (const char *in : {"plain.pbm", "raw.pbm", "commented.pbm"}) {
    // Adds the input name to the message of any check that fails in this pass of the loop.
    SCOPED_TRACE(in);
    RunResult r = tool({"convert", in, "out.xbm"});
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    // The first 24 characters cover the whole name and the width. Without --name the identifier
    // comes from the output file name, with the dot turned into an underscore.
    EXPECT_EQ(slurp(dir / "out.xbm").substr(0, 24), "#define out_xbm_width 23");
    EXPECT_EQ(xbmPixels("out.xbm"), image);
    // Inverting goes through the colour record: the module complements
    // every byte, so the file holds the negative.
    r = tool({"convert", in, "neg.xbm", "--invert"});
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_EQ(xbmPixels("neg.xbm"), inverted(image));
  }
}

// Sends each sample through PBM and through PNG and back, and compares files byte by byte instead
// of decoding them. Each step reads what an earlier one wrote, so the order matters, and ASSERT
// stops the test at the first broken link.
TEST_F(Tool, RoundTripsAreExact) {
  for (const char *name : {"smiley", "folder", "glyph_a", "pattern", "target"}) {
    SCOPED_TRACE(name);
    std::string original = kExamples + "/" + name + ".xbm";
    ASSERT_EQ(tool({"convert", original, "a.pbm"}).exitCode, 0);
    // The same --name is passed for b, c and d. Otherwise the identifiers would follow the file
    // names, and the XBM texts compared below would differ even with equal pixels.
    ASSERT_EQ(tool({"convert", "a.pbm", "b.xbm", "--name", name}).exitCode, 0);
    ASSERT_EQ(tool({"convert", "b.xbm", "b.pbm"}).exitCode, 0);
    EXPECT_EQ(slurp(dir / "a.pbm"), slurp(dir / "b.pbm"));
    // XBM to XBM rewrites in the module's own layout, pixels unchanged.
    ASSERT_EQ(tool({"convert", original, "c.xbm", "--name", name}).exitCode, 0);
    EXPECT_EQ(slurp(dir / "c.xbm"), slurp(dir / "b.xbm"));

    // The PNG route must end in the same XBM text as the PBM route, and writing a PNG from that
    // text must repeat the first PNG byte for byte, so the encoder's output has to depend on the
    // pixels alone.
    ASSERT_EQ(tool({"convert", original, "a.png"}).exitCode, 0);
    ASSERT_EQ(tool({"convert", "a.png", "d.xbm", "--name", name}).exitCode, 0);
    ASSERT_EQ(tool({"convert", "d.xbm", "d.png"}).exitCode, 0);
    EXPECT_EQ(slurp(dir / "d.xbm"), slurp(dir / "b.xbm"));
    EXPECT_EQ(slurp(dir / "d.png"), slurp(dir / "a.png"));
  }
  // The examples that the module wrote come back byte for byte.
  ASSERT_EQ(tool({"convert", kExamples + "/smiley.xbm", "smiley.xbm", "--name", "smiley"}).exitCode,
            0);
  EXPECT_EQ(slurp(dir / "smiley.xbm"), slurp(kExamples + "/smiley.xbm"));
}

// A file up to 64 KiB is read whole at once, a larger one by name: on
// either side of that size, and at it, the same pixels and size come out.
TEST_F(Tool, InputsAroundTheSizeReadAtOnceConvertAlike) {
  // 65536 bytes; the loop tries 65535, 65536 and 65537, which catches a limit that is off by one
  // in either direction.
  const size_t kAtOnce = size_t(64) << 10;
  Bitmap image = randomBitmap(37, 11, 5);
  const std::string xbm = asXbmText("sized", image);
  const std::string pbm = pbmPlain(image);
  for (size_t size : {kAtOnce - 1, kAtOnce, kAtOnce + 1}) {
    SCOPED_TRACE(size);
    // Empty lines after the XBM text, and before the plain PBM's last row,
    // pad each file to the size.
    std::string padded = xbm + std::string(size - xbm.size(), '\n');
    spit(dir / "in.xbm", padded);
    RunResult r = tool({"info", "--json", "in.xbm"});
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    // The closing brace is part of the search because fileBytes is the last field; it keeps a
    // longer number that merely begins with the same digits from matching.
    EXPECT_NE(r.out.find("\"fileBytes\":" + std::to_string(size) + "}"), std::string::npos)
        << r.out;
    ASSERT_EQ(tool({"convert", "in.xbm", "out.pbm"}).exitCode, 0);
    EXPECT_EQ(slurp(dir / "out.pbm"), pbmRaw(image));
    padded = pbm;
    // Starting the search at size - 2 steps over the final newline, so it finds the one before the
    // last row. In "0 1\n1 0\n", 8 bytes long, it starts at 6, finds 3 and inserts at 4. The last
    // row thus lies at the far end of the file, and a reader that stops early loses pixels. The
    // text must end in a newline for this to work.
    padded.insert(padded.rfind('\n', padded.size() - 2) + 1, size - pbm.size(), '\n');
    spit(dir / "in.pbm", padded);
    r = tool({"convert", "in.pbm", "out.xbm"});
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_EQ(xbmPixels("out.xbm"), image);
  }
}

// Bad text is told by where it is, whether the file is read at once or by
// name (a failed load by name is read again to find the place).
TEST_F(Tool, BadTextIsPlacedInSmallAndLargeFiles) {
  // Both sides of the 64 KiB limit: 64 x 100 pixels are 800 data bytes, a short text, while 4096 x
  // 100 are 51200 data bytes, and with digits and a comma for each the text is well past the
  // limit.
  for (int32_t width : {64, 4096}) {
    SCOPED_TRACE(width);
    const std::string xbm = asXbmText("big", randomBitmap(width, 100, 7));
    // 200 characters before the end is inside the pixel values, so the header has been read
    // without trouble when the error turns up.
    const size_t bad = xbm.size() - 200;
    std::string broken = xbm;
    // Replaces one character and inserts none, so the offset in the message must be exactly this
    // index.
    broken[bad] = '\xe9';
    spit(dir / "bad.xbm", broken);
    RunResult r = tool({"convert", "bad.xbm", "out.pbm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "xbmtool: bad.xbm: byte 0xe9 at offset " + std::to_string(bad) +
                         " is not printable text (status -37)\n");
    // Ends the intact text at the same place, which gives an error about the missing rest and not
    // about a byte.
    spit(dir / "cut.xbm", xbm.substr(0, bad));
    r = tool({"convert", "cut.xbm", "out.pbm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "xbmtool: cut.xbm: the text ends before the image is complete (status -37)\n");
    // Checked after both failures, so neither of them may leave an output behind, even though rows
    // before the break were readable.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pbm"));
  }
}

// PNGs of every colour type and depth carry the same black-and-white
// picture; each must come out as exactly that picture.
struct PngCase {
  // Also becomes the last part of the test name, so it must be unique and made of letters, digits
  // and underscores.
  const char *name;
  PngLayout layout;
};

void PrintTo(const PngCase &c, std::ostream *os) { *os << c.name; }

// Supplies one PngCase to each run of the test, next to the folder and runner of the fixture.
class FromPng : public Tool, public ::testing::WithParamInterface<PngCase> {};

// Draws one random picture in the layout under test, converts it at the default threshold and
// expects the picture back. The colours are chosen so that dark ones fall clearly below the
// threshold and light ones clearly above it.
TEST_P(FromPng, ReducesEveryLayoutToTheSamePixels) {
  const PngLayout &layout = GetParam().layout;
  Bitmap image = randomBitmap(13, 7, 11);
  // Largest sample at this depth: 1 for one bit, 255 for eight, 65535 for sixteen. The shift is
  // done in unsigned int, since 1 << 16 does not fit in 16 bits before the subtraction.
  const uint16_t full = static_cast<uint16_t>((1u << layout.bitDepth) - 1);
  // The callback supplies the samples of one pixel at a time, in units of the layout's own depth
  // or as a palette index. It may set up to four entries of c.
  writePng(dir / "in.png", image.width, image.height, layout,
           [&](int32_t x, int32_t y, uint16_t *c) {
             bool black = image.at(x, y);
             // Every fourth white pixel is a dark colour made fully transparent,
             // where the layout can say so: over white it is white.
             bool canHide = (layout.colorType & PNG_COLOR_MASK_ALPHA) ||
                            layout.grayTransparent >= 0 || !layout.paletteAlpha.empty();
             // Only white pixels are hidden, and only one diagonal in four, so visible and hidden
             // white both occur. A converter that ignored transparency would turn the hidden ones
             // black.
             bool hidden = canHide && !black && (x + y) % 4 == 0;
             switch (layout.colorType) {
               case PNG_COLOR_TYPE_PALETTE:
                 // Palette index, not a brightness: 0 is the dark entry, 1 the light one and 2 the
                 // dark entry with alpha 0. Index 2 is used only when there is an alpha list,
                 // because palette8 has just two entries.
                 c[0] = black ? 0 : hidden && !layout.paletteAlpha.empty() ? 2 : 1;
                 break;
               case PNG_COLOR_TYPE_GRAY:
                 // Black is a fifth of full scale where the depth allows it: 0 at one and two
                 // bits, 3 at four, 51 at eight, 13107 at sixteen. So near-black is tested as well
                 // as pure black.
                 c[0] = black ? static_cast<uint16_t>(full / 5) : full;
                 // The hidden pixel takes the one gray value the PNG declares transparent. The key
                 // 40 used below differs from 51 and 255, so it cannot make a visible black or
                 // white pixel vanish.
                 if (layout.grayTransparent >= 0 && hidden)
                   c[0] = static_cast<uint16_t>(layout.grayTransparent);
                 break;
               case PNG_COLOR_TYPE_GRAY_ALPHA:
                 // Black and hidden pixels share the gray value 0; the alpha in c[1] alone
                 // separates them.
                 c[0] = black || hidden ? 0 : full;
                 c[1] = hidden ? 0 : full;
                 break;
               default:  // RGB and RGBA: a dark red against a light yellow
                 // At eight bits the dark colour is 85, 0, 0 and the light one 255, 255, 127. With
                 // unequal channels the result depends on a real reduction to gray.
                 c[0] = black || hidden ? static_cast<uint16_t>(full / 3) : full;
                 c[1] = black || hidden ? 0 : full;
                 c[2] = black || hidden ? 0 : static_cast<uint16_t>(full / 2);
                 // Set for plain RGB too, where nothing can be hidden and the value is therefore
                 // full.
                 c[3] = hidden ? 0 : full;
                 break;
             }
           });
  RunResult r = tool({"convert", "in.png", "out.xbm"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  Bitmap got = xbmPixels("out.xbm");
  EXPECT_EQ(got, image) << "have " << describe(got) << "want " << describe(image);
}

// Common base of the layouts. Braces zero the other fields, but grayTransparent needs -1: a key of
// 0 is a valid gray value, and the test takes anything from 0 upward as a key.
PngLayout layout(int colorType, int depth, bool interlaced = false) {
  PngLayout l{};
  l.colorType = colorType;
  l.bitDepth = depth;
  l.interlaced = interlaced;
  l.grayTransparent = -1;
  return l;
}
PngLayout gray(int depth, bool interlaced = false) {
  return layout(PNG_COLOR_TYPE_GRAY, depth, interlaced);
}
// Fixed at eight bits, so the key is a gray value from 0 to 255.
PngLayout grayKeyed(int key) {
  PngLayout l = gray(8);
  l.grayTransparent = key;
  return l;
}
// Colours are a flat list of red, green and blue, so nine numbers make three entries. Alpha has
// one number per entry, and an empty list means that the palette has no transparency.
PngLayout palette(int depth, std::vector<uint8_t> colours, std::vector<uint8_t> alpha) {
  PngLayout l = layout(PNG_COLOR_TYPE_PALETTE, depth);
  l.palette = std::move(colours);
  l.paletteAlpha = std::move(alpha);
  return l;
}

// Covers all five PNG colour types, gray at each depth from 1 to 16, the three ways to mark
// transparency, and interlacing at one bit and at 32 bits per pixel. The last argument turns the
// case name into the test name, so a failure can be picked out by it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FromPng,
    ::testing::Values(PngCase{"gray1", gray(1)}, PngCase{"gray2", gray(2)},
                      PngCase{"gray4", gray(4)}, PngCase{"gray8", gray(8)},
                      PngCase{"gray16", gray(16)}, PngCase{"gray8_trns", grayKeyed(40)},
                      PngCase{"gray_alpha8", layout(PNG_COLOR_TYPE_GRAY_ALPHA, 8)},
                      PngCase{"gray_alpha16", layout(PNG_COLOR_TYPE_GRAY_ALPHA, 16)},
                      PngCase{"rgb8", layout(PNG_COLOR_TYPE_RGB, 8)},
                      PngCase{"rgb16", layout(PNG_COLOR_TYPE_RGB, 16)},
                      PngCase{"rgba8", layout(PNG_COLOR_TYPE_RGB_ALPHA, 8)},
                      PngCase{"rgba16", layout(PNG_COLOR_TYPE_RGB_ALPHA, 16)},
                      PngCase{"palette4_alpha",
                              palette(4, {10, 10, 10, 250, 250, 250, 20, 0, 0}, {255, 255, 0})},
                      PngCase{"palette8", palette(8, {0, 0, 90, 255, 255, 200}, {})},
                      PngCase{"interlaced_gray1", gray(1, true)},
                      PngCase{"interlaced_rgba8", layout(PNG_COLOR_TYPE_RGB_ALPHA, 8, true)}),
    [](const ::testing::TestParamInfo<PngCase> &param) { return std::string(param.param.name); });

// A horizontal gray ramp, 0 at the left to 255 at the right.
void writeRamp(const std::string &path, int32_t width, int32_t height) {
  writePng(path, width, height, gray(8), [&](int32_t x, int32_t, uint16_t *c) {
    // At width 256 the divisor is 255 and column x has exactly gray x, which the threshold test
    // relies on. The width must be at least 2, or the division is by zero.
    c[0] = static_cast<uint16_t>(x * 255 / (width - 1));
  });
}

TEST_F(Tool, ThresholdSetsTheLevelOfBlack) {
  writeRamp(dir / "ramp.png", 256, 1);
  struct {
    const char *threshold;
    // For 25 the bound is 6375, so 0 to 63 are black, 64 values. For 50 it is 12750, which 127
    // meets and 128 does not. For 100 it is 25500, and since the comparison is strict, white
    // itself stays white: 255 values, not 256.
    size_t black;  // values v with 100 v < threshold * 255
  } cases[] = {{"0", 0}, {"25", 64}, {"50", 128}, {"100", 255}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.threshold);
    RunResult r = tool({"convert", "ramp.png", "out.xbm", "--threshold", c.threshold});
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    Bitmap got = xbmPixels("out.xbm");
    // The count and the loop after it work together: if the first c.black columns are black and
    // the total is no larger, no column to the right can be.
    EXPECT_EQ(got.black(), c.black);
    for (int32_t x = 0; x < static_cast<int32_t>(c.black); x++)
      EXPECT_TRUE(got.at(x, 0)) << x;  // black on the left
  }
  // Without the option the result has to match a threshold of 50.
  ASSERT_EQ(tool({"convert", "ramp.png", "default.xbm"}).exitCode, 0);
  EXPECT_EQ(xbmPixels("default.xbm").black(), 128u);
}

// Compares averages and not single pixels, so the test holds for any dither pattern that keeps the
// local brightness.
TEST_F(Tool, DitherFollowsTheGrayLevel) {
  const int32_t width = 256, height = 64;
  writeRamp(dir / "ramp.png", width, height);
  RunResult r = tool({"convert", "ramp.png", "out.xbm", "--dither"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  Bitmap got = xbmPixels("out.xbm");
  ASSERT_EQ(got.width, width);
  // In each eighth of the ramp the share of black follows the mean gray.
  for (int band = 0; band < 8; band++) {
    size_t black = 0;
    for (int32_t y = 0; y < height; y++)
      for (int32_t x = band * 32; x < band * 32 + 32; x++) black += got.at(x, y);
    // A band is 32 columns by 64 rows, 2048 pixels.
    double share = static_cast<double>(black) / (32.0 * height);
    // The mean of columns 0 to 31 is 15.5, so the mean gray of a band is band * 32 + 15.5. Band 0
    // expects 1 - 15.5 / 255, about 0.94 black, and band 7 about 0.06.
    double want = 1.0 - (band * 32 + 15.5) / 255.0;
    EXPECT_NEAR(share, want, 0.06) << "band " << band;
  }
  // The whole ramp averages to half gray, so about half of its 16384 pixels should be black. Eight
  // bands that each lean the same way by almost 0.06 would pass above; this tighter bound of 0.05
  // catches them.
  size_t total = got.black();
  EXPECT_GT(total, width * height * 45 / 100);
  EXPECT_LT(total, width * height * 55 / 100);
}

TEST_F(Tool, IdentifierComesFromTheTargetOrFromName) {
  spit(dir / "in.pbm", pbmRaw(randomBitmap(9, 2, 1)));
  mkdir((dir / "sub dir").c_str(), 0755);
  // The folder is left out of the identifier, and the space and both dots become underscores.
  RunResult r = tool({"convert", "in.pbm", "sub dir/my icon.v2.xbm"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  // Searching backward from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(slurp(dir / "sub dir/my icon.v2.xbm").rfind("#define my_icon_v2_xbm_width 9 \n", 0),
            0u);
  // The given name replaces the one that would come from out.xbm, and it must appear in all three
  // places where the text uses it.
  r = tool({"convert", "in.pbm", "sub dir/out.xbm", "--name", "cursor_mask"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  std::string text = slurp(dir / "sub dir/out.xbm");
  EXPECT_NE(text.find("#define cursor_mask_width 9 \n#define cursor_mask_height 2 \n"
                      "static unsigned char cursor_mask_bits[] = { "),
            std::string::npos)
      << text;
  // One name for each way to be refused: a leading digit, a hyphen, nothing at all, a slash, and
  // 223 letters, which are valid characters but too many. These are usage errors, hence exit code
  // 2 and not 1.
  for (const std::string &bad :
       std::vector<std::string>{"9lives", "a-b", "", "dir/x", std::string(223, 'a')}) {
    r = tool({"convert", "in.pbm", "x.xbm", "--name", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("--name must be a C identifier"), std::string::npos) << r.err;
  }
}

// ---- failures ----

struct FailureCase {
  // Used as the test name, so it must be unique and hold only letters, digits and underscores.
  const char *name;
  const char *file;  // written into the folder first
  // A std::string and not a pointer, because PNG and raw PBM data may contain zero bytes.
  std::string contents;
  std::vector<std::string> args;
  // 1 when a file cannot be read or converted, 2 when the command line itself is wrong.
  int exitCode;
  std::string err;  // the whole of stderr
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// The first 200 bytes reach past the header into the pixel values, so what fails is the image data
// and not the recognition of the format.
std::string truncatedSmiley() { return slurp(kExamples + "/smiley.xbm").substr(0, 200); }

// A small valid PNG as a string, for cases that damage or merely need one. It uses a folder of its
// own because the parameters are built outside any fixture; the bytes are read into the result
// before that folder object is destroyed.
std::string pngBytes() {
  TempDir d;
  writePng(d / "p.png", 8, 8, gray(8),
           [](int32_t x, int32_t, uint16_t *c) { c[0] = static_cast<uint16_t>(x * 30); });
  return slurp(d / "p.png");
}

std::string pngWithBadCrc() {
  std::string p = pngBytes();
  // The signature takes 8 bytes, the chunk length 4, the type 4 and the IHDR data 13, so the
  // checksum starts at offset 29. Flipping a bit changes the byte whatever its value was.
  p[29] = static_cast<char>(p[29] ^ 1);  // a byte of the IHDR checksum
  return p;
}

// Eight pixels by five rows, so five one-byte values complete the image. The header is 62
// characters long, and the offset 80 expected by byte_outside_text is 62, plus 12 for its first
// line, plus 6 for "0x03, ". Any edit here shifts that number.
const std::string kHeader8x5 = "#define a_width 8\n#define a_height 5\nstatic char a_bits[] = {\n";

class Failures : public Tool, public ::testing::WithParamInterface<FailureCase> {};

// Runs one failing command and checks the exit code, both output streams and the folder. The
// messages are compared whole, so a change of wording has to be made in the table as well.
TEST_P(Failures, SayWhatWentWrongAndLeaveNoFile) {
  const FailureCase &c = GetParam();
  // An empty file name means that the case needs no input file.
  if (*c.file) spit(dir / c.file, c.contents);
  // Taken after the input is written and before the run, so the comparison at the end shows only
  // what the tool itself left behind.
  std::vector<std::string> before = dir.entries();
  RunResult r = tool(c.args);
  EXPECT_EQ(r.exitCode, c.exitCode) << outcome(r);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  // No output and no temporary file.
  EXPECT_EQ(dir.entries(), before);
}

// Some numbers in the messages are derived. A width of 2147483647 bits rounds up to 268435456
// bytes a row, against a default limit of 64 MiB; 200 pixels need 25 bytes against a chosen 16. In
// truncated_pbm, 16 x 4 pixels need 8 bytes and only 3 follow the header. In line_without_comma
// the 300 characters exceed the 255 that a line may hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"missing_input",
                    "",
                    "",
                    {"convert", "missing.xbm", "out.png"},
                    1,
                    "xbmtool: missing.xbm: the file cannot be opened: No such file or directory "
                    "(status -10)\n"},
        FailureCase{"not_xbm",
                    "notes.xbm",
                    "#include <stdio.h>\nint main(void);\n",
                    {"convert", "notes.xbm", "out.pbm"},
                    1,
                    "xbmtool: notes.xbm: no XBM header before the text ends (status -37)\n"},
        FailureCase{"dxf_text",
                    "drawing.xbm",
                    "  0\nSECTION\n  2\nHEADER\n",
                    {"convert", "drawing.xbm", "out.pbm"},
                    1,
                    "xbmtool: drawing.xbm: not an XBM image (status -9)\n"},
        FailureCase{
            "truncated_xbm",
            "broken.xbm",
            truncatedSmiley(),
            {"convert", "broken.xbm", "out.png"},
            1,
            "xbmtool: broken.xbm: the text ends before the image is complete (status -37)\n"},
        FailureCase{
            "truncated_xbm_to_xbm",
            "broken.xbm",
            truncatedSmiley(),
            {"convert", "broken.xbm", "out.xbm"},
            1,
            "xbmtool: broken.xbm: the text ends before the image is complete (status -37)\n"},
        FailureCase{
            "byte_outside_text",
            "latin.xbm",
            kHeader8x5 + "0x01, 0x02,\n0x03, \xe9, 0x05};\n",
            {"convert", "latin.xbm", "out.pbm"},
            1,
            "xbmtool: latin.xbm: byte 0xe9 at offset 80 is not printable text (status -37)\n"},
        FailureCase{
            "line_without_comma",
            "long.xbm",
            kHeader8x5 + std::string(300, 'x') + "\n",
            {"convert", "long.xbm", "out.pbm"},
            1,
            "xbmtool: long.xbm: a line holds 255 characters without a comma (status -37)\n"},
        FailureCase{"zero_width",
                    "zero.xbm",
                    "#define z_width 0\n#define z_height 5\nstatic char z_bits[] = {\n0x00};\n",
                    {"convert", "zero.xbm", "out.pbm"},
                    1,
                    "xbmtool: zero.xbm: not an XBM image (status -9)\n"},
        FailureCase{
            "negative_width",
            "neg.xbm",
            "#define n_width -8\n#define n_height 5\nstatic char n_bits[] = {\n0x00};\n",
            {"convert", "neg.xbm", "out.pbm"},
            1,
            "xbmtool: neg.xbm: the image is -8 x 5 pixels; width and height must be positive\n"},
        FailureCase{
            "negative_height",
            "neg.xbm",
            "#define n_width 8\n#define n_height -1\nstatic char n_bits[] = {\n0x00};\n",
            {"show", "neg.xbm"},
            1,
            "xbmtool: neg.xbm: the image is 8 x -1 pixels; width and height must be positive\n"},
        FailureCase{
            "oversized_row",
            "big.xbm",
            "#define b_width 2147483647\n#define b_height 2\nstatic char b_bits[] = {\n0x00};\n",
            {"convert", "big.xbm", "out.png"},
            1,
            "xbmtool: big.xbm: a row of this image needs 268435456 bytes, more than the limit of "
            "67108864 "
            "(raise it with --max-row-bytes)\n"},
        FailureCase{"row_over_chosen_limit",
                    "in.pbm",
                    pbmRaw(Bitmap(200, 1)),
                    {"convert", "in.pbm", "out.xbm", "--max-row-bytes", "16"},
                    1,
                    "xbmtool: in.pbm: a row of this image needs 25 bytes, more than the limit of "
                    "16 (raise it with "
                    "--max-row-bytes)\n"},
        // The content decides, not the name: this is the start of a PAM.
        FailureCase{"not_pbm",
                    "in.pbm",
                    "P7\nWIDTH 1\n",
                    {"convert", "in.pbm", "out.xbm"},
                    1,
                    "xbmtool: in.pbm: malformed PAM: the header ends before ENDHDR\n"},
        FailureCase{"truncated_pbm",
                    "in.pbm",
                    "P4\n# short\n16 4\nabc",
                    {"convert", "in.pbm", "out.xbm"},
                    1,
                    "xbmtool: in.pbm: the PBM data ends before the image is complete\n"},
        FailureCase{"pbm_bad_pixel",
                    "in.pbm",
                    "P1\n2 2\n0 1\n2 0\n",
                    {"convert", "in.pbm", "out.xbm"},
                    1,
                    "xbmtool: in.pbm: malformed PBM: a pixel is neither 0 nor 1\n"},
        FailureCase{"pbm_header_cut",
                    "in.pbm",
                    "P1\n5\n",
                    {"convert", "in.pbm", "out.xbm"},
                    1,
                    "xbmtool: in.pbm: malformed PBM: the header ends before the height\n"},
        FailureCase{
            "pbm_zero_width",
            "in.pbm",
            "P4\n0 5\n",
            {"convert", "in.pbm", "out.xbm"},
            1,
            "xbmtool: in.pbm: the image is 0 x 5 pixels; width and height must be positive\n"},
        FailureCase{"not_png",
                    "in.png",
                    "GIF89a",
                    {"convert", "in.png", "out.xbm"},
                    1,
                    "xbmtool: in.png: not a PNG image\n"},
        FailureCase{"truncated_png",
                    "in.png",
                    pngBytes().substr(0, 60),
                    {"convert", "in.png", "out.xbm"},
                    1,
                    "xbmtool: in.png: malformed PNG: the file ends before the image is complete\n"},
        FailureCase{"png_bad_crc",
                    "in.png",
                    pngWithBadCrc(),
                    {"convert", "in.png", "out.xbm"},
                    1,
                    "xbmtool: in.png: malformed PNG: IHDR: CRC error\n"},
        FailureCase{
            "output_without_extension",
            "in.pbm",
            pbmRaw(Bitmap(8, 1)),
            {"convert", "in.pbm", "."},
            2,
            "xbmtool: cannot tell the format of .; give --to (see xbmtool convert --help)\n"},
        FailureCase{"neither_side_xbm",
                    "in.pbm",
                    pbmRaw(Bitmap(8, 1)),
                    {"convert", "in.pbm", "out.png"},
                    2,
                    "xbmtool: one side of a conversion must be XBM (see xbmtool convert --help)\n"},
        FailureCase{"threshold_without_png",
                    "in.pbm",
                    pbmRaw(Bitmap(8, 1)),
                    {"convert", "in.pbm", "out.xbm", "--threshold", "30"},
                    2,
                    "xbmtool: --threshold and --dither apply to gray and colour input only (see "
                    "xbmtool convert "
                    "--help)\n"},
        FailureCase{"threshold_out_of_range",
                    "in.png",
                    pngBytes(),
                    {"convert", "in.png", "out.xbm", "--threshold", "101"},
                    2,
                    "xbmtool: --threshold must be a whole percentage from 0 to 100 (see xbmtool "
                    "convert --help)\n"},
        FailureCase{"unknown_option",
                    "",
                    "",
                    {"convert", "a.xbm", "b.pbm", "--fast"},
                    2,
                    "xbmtool: unknown option --fast for convert (see xbmtool convert --help)\n"},
        FailureCase{"unknown_command",
                    "",
                    "",
                    {"paint"},
                    2,
                    "xbmtool: unknown command paint (see xbmtool --help)\n"},
        FailureCase{"info_without_file",
                    "",
                    "",
                    {"info"},
                    2,
                    "xbmtool: info needs at least one FILE (see xbmtool info --help)\n"}),
    [](const ::testing::TestParamInfo<FailureCase> &param) {
      // The conversion to std::string is needed because GoogleTest expects that type from a name
      // generator.
      return std::string(param.param.name);
    });

TEST_F(Tool, DeclaredHeightIsNotTrusted) {
  // Three rows of data under a height of 2^31 - 1: the rows stream, the
  // text runs out, and nothing was allocated for the declared height.
  spit(dir / "tall.xbm",
       "#define t_width 8\n#define t_height 2147483647\nstatic char t_bits[] = {\n0x01, 0x02, "
       "0x03};\n");
  // The PBM counterpart: at 8 pixels a row is one byte, so "abc" is three rows.
  spit(dir / "tall.pbm", "P4\n8 2147483647\nabc");
  for (const char *out : {"out.pbm", "out.png", "out.xbm"}) {
    SCOPED_TRACE(out);
    RunResult r = tool({"convert", "tall.xbm", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "xbmtool: tall.xbm: the text ends before the image is complete (status -37)\n");
    // Peak memory in KiB, so the bound is 256 MiB. At even one byte a row the declared image would
    // take 2 GiB, eight times as much.
    EXPECT_LT(r.maxRssKb, 256 * 1024);
  }
  RunResult r = tool({"convert", "tall.pbm", "out.xbm"});
  EXPECT_EQ(r.err, "xbmtool: tall.pbm: the PBM data ends before the image is complete\n");
  EXPECT_LT(r.maxRssKb, 256 * 1024);
  // Only the two inputs remain: none of the four failed runs left an output or a temporary file.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tall.pbm", "tall.xbm"}));
}

TEST_F(Tool, ReplacesAnExistingOutputOnlyWithACompleteOne) {
  spit(dir / "smiley.pbm", slurp(kExamples + "/smiley.xbm"));  // fixed below
  // Replaces the XBM text just placed in smiley.pbm with a real PBM, which the next conversion
  // reads. It is also a first case of writing over an existing file.
  ASSERT_EQ(tool({"convert", kExamples + "/smiley.xbm", "smiley.pbm"}).exitCode, 0);
  // A longer file in the way is replaced exactly, and keeps its mode.
  spit(dir / "smiley.xbm", std::string(10000, 'x'));
  // 0640 is neither the 0644 a new file gets under the common umask of 022 nor the 0600 typical of
  // temporary files, so the check below shows that the mode was carried over.
  chmod((dir / "smiley.xbm").c_str(), 0640);
  RunResult r = tool({"convert", "smiley.pbm", "smiley.xbm", "--name", "smiley"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  // The old file was longer, so any part of it left after the new end would make the two differ.
  EXPECT_EQ(slurp(dir / "smiley.xbm"), slurp(kExamples + "/smiley.xbm"));
  struct stat st;
  ASSERT_EQ(stat((dir / "smiley.xbm").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A failed conversion leaves the old file as it was.
  spit(dir / "broken.xbm", truncatedSmiley());
  // The contents need not be a PNG; they only have to be recognizable afterwards.
  spit(dir / "old.png", "old contents");
  EXPECT_EQ(tool({"convert", "broken.xbm", "old.png"}).exitCode, 1);
  EXPECT_EQ(slurp(dir / "old.png"), "old contents");
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"broken.xbm", "old.png", "smiley.pbm", "smiley.xbm"}));
}

// ---- show ----

TEST_F(Tool, ShowDrawsTwoRowsPerLine) {
  std::string smiley = kExamples + "/smiley.xbm";
  RunResult r = tool({"show", smiley});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  // A character stands for two pixels, one above the other: upper half, lower half, full block or
  // space. Sixteen rows thus give 8 lines. Blanks at the end of a line are not printed, so the
  // first line stops after its last lower half.
  EXPECT_EQ(r.out,
            "     ▄▄▄▄▄▄\n"
            "  ▄▀▀      ▀▀▄\n"
            " █   ▄▄  ▄▄   █\n"
            "█    ▀▀  ▀▀    █\n"
            "█  ▄        ▄  █\n"
            " █  ▀▄▄▄▄▄▄▀  █\n"
            "  ▀▄▄      ▄▄▀\n"
            "     ▀▀▀▀▀▀\n");
  r = tool({"show", smiley, "--invert"});
  // Inverted, the five blanks on the left become full blocks and the lower halves become upper
  // halves. The blanks on the right, left out before, are now drawn, giving all 16 columns.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "█████▀▀▀▀▀▀█████");
  // Wider than the terminal: halved across and down, majority per cell.
  std::string narrow = tool({"show", smiley, "--width", "8"}).out;
  // 15 columns are one too few for 16 pixels, and the picture must equal the one for 8 columns:
  // the size drops to half and is not squeezed to 15. The setting comes once from the option and
  // once from the environment.
  EXPECT_EQ(narrow, tool({"show", smiley}, {"COLUMNS=15"}).out);
  EXPECT_EQ(narrow,
            " ▄ ▀▀ ▄\n"
            "█      █\n"
            "█ ▄▄▄▄ █\n"
            " ▀ ▄▄ ▀\n");
}

// ---- the host ----

TEST_F(Tool, FindsTheModuleBesideItOrWhereItIsTold) {
  std::string smiley = kExamples + "/smiley.xbm";
  // Each pair holds the arguments and the extra environment. The same wrong path is given once by
  // option and once by variable, and both must be reported and not passed over in favour of the
  // module that would otherwise be found.
  for (const auto &how : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"--module", "/nonexistent/libxbmfilter.so", "info", smiley}, {}},
           {{"info", smiley}, {"XBMTOOL_MODULE=/nonexistent/libxbmfilter.so"}}}) {
    RunResult r = tool(how.first, how.second);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("xbmtool: cannot load the XBM module: /nonexistent/libxbmfilter.so", 0),
              0u)
        << r.err;
  }
  // The option is also accepted after the command, here with the path of the real module.
  EXPECT_EQ(tool({"info", "--module", XBM_MODULE_PATH, smiley}).exitCode, 0);

  // An installed layout: bin/xbmtool finds lib/libxbmfilter.so.
  mkdir((dir / "bin").c_str(), 0755);
  mkdir((dir / "lib").c_str(), 0755);
  spit(dir / "bin/xbmtool", slurp(toolPath()));
  // Copying the bytes does not copy the permission to execute, so the copy needs it set before it
  // can be run.
  chmod((dir / "bin/xbmtool").c_str(), 0755);
  // Run first while lib is still empty: this failure proves that the later success comes from the
  // file put there and not from some other place.
  RunResult r = run(dir / "bin/xbmtool", {"info", smiley});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot find the XBM module"), std::string::npos) << r.err;
  spit(dir / "lib/libxbmfilter.so", slurp(XBM_MODULE_PATH));
  r = run(dir / "bin/xbmtool", {"info", smiley});
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
}

TEST_F(Tool, HelpAndVersion) {
  RunResult r = tool({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_EQ(r.out.rfind("xbmtool ", 0), 0u);
  for (const char *command : {"info", "convert", "show"}) {
    r = tool({command, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: xbmtool ") + command, 0), 0u) << r.out;
  }
  // With no command at all the tool must report a usage error, unlike the explicit requests for
  // help above, which succeed.
  EXPECT_EQ(tool({}).exitCode, 2);
}

}  // namespace
