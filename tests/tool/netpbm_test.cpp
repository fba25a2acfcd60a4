// PGM, PPM and PAM as input: images made by netpbm's own tools, each of
// which must come out as the PNG of the same image does (the same
// luminance, alpha, threshold and dithering rules); and broken ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

// Feeds xbmtool PGM, PPM and PAM images and checks the resulting XBM, or the refusal and the
// memory it took. The fixture's shell() runs command lines in the test's own folder, so the
// relative names used by the netpbm commands and by the tool meet there. MadeByNetpbm converts an
// input and its PNG twin with the same options and compares the pixels, while Broken compares the
// complete error text. The two plain fixture tests write their images byte by byte, to place
// samples exactly at the threshold and to choose widths on both sides of the row budget.
class Netpbm : public ToolFixture {
 protected:
  RunResult shell(const std::string &line) { return run("/bin/sh", {"-c", line}, dir.path); }
};

// One image made in two forms, and the options that both conversions get. The commands run after
// gray.pgm, alpha.pgm and colour.ppm have been made, so they may read those three. makePng runs
// last and may also read "in".
struct MadeCase {
  const char *name;
  const char *makeInput;  // writes "in"
  const char *makePng;    // writes "ref.png", the same image
  std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const MadeCase &c, std::ostream *os) { *os << c.name; }

class MadeByNetpbm : public Netpbm, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(MadeByNetpbm, ComesOutAsThePngOfTheSameImage) {
  // These two programs stand for the whole netpbm package, which the cases draw on more widely.
  if (!haveProgram("pgmramp") || !haveProgram("pnmtopng"))
    GTEST_SKIP() << "netpbm is not installed";
  // The steps are joined with &&, so the first one that fails stops the chain and its status
  // reaches the assertion below, before any stale or half-made image is compared.
  const MadeCase &c = GetParam();
  // A gray ramp, a vertical one for alpha, and a colour ramp, for the cases to use.
  RunResult made =
      shell(std::string("pgmramp -lr 48 12 > gray.pgm && pgmramp -tb 48 12 > alpha.pgm && "
                        "pgmtoppm rgb:ff/e0/40 gray.pgm > colour.ppm && ") +
            c.makeInput + " && " + c.makePng);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The input has no extension, so the tool has only its contents to tell the format by.
  std::vector<std::string> args = {"convert", "in", "a.xbm"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = tool(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the two file names change, so the options appended above apply to the PNG as well and any
  // difference in the pixels comes from the input format.
  args[1] = "ref.png";
  args[2] = "b.xbm";
  r = tool(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Bitmap got = xbmPixels("a.xbm"), want = xbmPixels("b.xbm");
  EXPECT_EQ(got, want) << "have " << describe(got) << "want " << describe(want);
  // Neither all white nor all black, or the case would show little.
  EXPECT_GT(want.black(), 0u);
  EXPECT_LT(want.black(), want.pixels.size());
}

// The reference is normally made from the input itself. PNG has no maxval of 1000, so
// pgm_maxval_1000 is first scaled to 255 for it. The PAM cases make theirs from the PGM, PPM or
// PBM the PAM was built from, with alpha.pgm given separately where there is alpha. ppm_solid goes
// through in2 because redirecting into "in" would empty it while pnmcat still has to read it. The
// case names become test names, so they keep to letters, digits and underscores and must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Formats, MadeByNetpbm,
    ::testing::Values(
        MadeCase{"pgm_raw", "cp gray.pgm in", "pnmtopng in > ref.png", {}},
        MadeCase{
            "pgm_plain", "pgmramp -diag 40 30 | pnmtoplainpnm > in", "pnmtopng in > ref.png", {}},
        MadeCase{"pgm_maxval_65535", "pamdepth 65535 gray.pgm > in", "pnmtopng in > ref.png", {}},
        MadeCase{"pgm_maxval_1000",
                 "pamdepth 1000 gray.pgm > in",
                 "pamdepth 255 in | pnmtopng > ref.png",
                 {}},
        MadeCase{"pgm_threshold", "cp gray.pgm in", "pnmtopng in > ref.png", {"--threshold", "30"}},
        MadeCase{"pgm_dither", "pgmramp -diag 40 30 > in", "pnmtopng in > ref.png", {"--dither"}},
        MadeCase{"ppm_raw", "cp colour.ppm in", "pnmtopng in > ref.png", {}},
        MadeCase{"ppm_plain",
                 "pnmtoplainpnm colour.ppm > in",
                 "pnmtopng in > ref.png",
                 {"--threshold", "60"}},
        MadeCase{"ppm_solid",
                 "ppmmake rgb:80/20/20 7 3 > in && ppmmake rgb:ff/ff/80 7 3 | pnmcat -tb in - > "
                 "in2 && mv in2 in",
                 "pnmtopng in > ref.png",
                 {}},
        MadeCase{"ppm_dither", "cp colour.ppm in", "pnmtopng in > ref.png", {"--dither"}},
        MadeCase{"pam_grayscale", "pamtopam < gray.pgm > in", "pnmtopng gray.pgm > ref.png", {}},
        MadeCase{"pam_rgb", "pamtopam < colour.ppm > in", "pnmtopng colour.ppm > ref.png", {}},
        MadeCase{"pam_blackandwhite",
                 "pbmmake -g 17 5 > b.pbm && pamtopam < b.pbm > in",
                 "pnmtopng b.pbm > ref.png",
                 {}},
        MadeCase{"pam_grayscale_alpha",
                 "pamstack -tupletype GRAYSCALE_ALPHA gray.pgm alpha.pgm > in 2>/dev/null",
                 "pnmtopng -alpha=alpha.pgm gray.pgm > ref.png",
                 {}},
        MadeCase{"pam_rgb_alpha",
                 "pamstack -tupletype RGB_ALPHA colour.ppm alpha.pgm > in 2>/dev/null",
                 "pnmtopng -alpha=alpha.pgm colour.ppm > ref.png",
                 {"--dither"}}),
    [](const ::testing::TestParamInfo<MadeCase> &param) { return std::string(param.param.name); });

TEST_F(Netpbm, GrayLevelsMeetTheThresholdWhereExpected) {
  // One row of 0 to 255: black below half of white by default.
  std::string ramp = "P5\n256 1\n255\n";
  for (int v = 0; v < 256; v++) ramp += static_cast<char>(v);
  spit(dir / "ramp", ramp);
  // The same with maxval 65535, big-endian samples, and as a plain PAM of depth 1.
  std::string wide = "P5 256 1 65535\n",
              pam = "P7\nWIDTH 256\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n# a note\nENDHDR\n";
  // Writing v twice gives the 16-bit sample v * 257, the same share of 65535 as v is of 255: 127
  // becomes 32639, just below half, and 128 becomes 32896, just above. All three files must
  // therefore turn white at the same column.
  for (int v = 0; v < 256; v++) {
    wide += static_cast<char>(v);
    wide += static_cast<char>(v);
    pam += static_cast<char>(v);
  }
  spit(dir / "wide", wide);
  spit(dir / "pam", pam);
  for (const char *in : {"ramp", "wide", "pam"}) {
    SCOPED_TRACE(in);
    ASSERT_EQ(tool({"convert", in, "out.xbm"}).exitCode, 0);
    Bitmap got = xbmPixels("out.xbm");
    // Values 0 to 127 are black, which makes 128 pixels. The two checks below pin the edge itself:
    // 127/255 is 49.8 % and 128/255 is 50.2 %.
    EXPECT_EQ(got.black(), 128u);
    EXPECT_TRUE(got.at(127, 0));
    EXPECT_FALSE(got.at(128, 0));
  }
  // A PAM pixel that is fully transparent is white, whatever its colour.
  spit(dir / "clear.pam",
       std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
           std::string("\0\0\0\0\0\0\0\xff", 8));
  // Both pixels are black in colour and differ only in alpha, 0 and then 255. The length of 8 is
  // passed explicitly because the string would otherwise end at its first zero byte.
  ASSERT_EQ(tool({"convert", "clear.pam", "out.xbm"}).exitCode, 0);
  Bitmap got = xbmPixels("out.xbm");
  EXPECT_FALSE(got.at(0, 0));
  EXPECT_TRUE(got.at(1, 0));
}

// Every working row is counted before the first is taken: a header that
// passes the row budget never takes more than it, whatever the kind, depth
// and tone, and one past it is refused before anything is allocated.
TEST_F(Netpbm, RowsWithinTheBudgetNeverTakeMore) {
#ifdef XBM_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory swamps the bound";
#endif
  spit(dir / "tiny.pgm", "P5\n4 1\n255\nabcd");
  // The peak for a four-pixel image stands for what the process takes anyway. Subtracting it below
  // leaves the memory that grows with the row.
  const long baseKb = measuredTool({"convert", "tiny.pgm", "out.xbm"}).maxRssKb;
  const uint64_t limit = 8 << 20;
  // The header is split around the width so that the loop can insert it. bytesPerPixel sizes the
  // data that follows: three channels of two bytes make 6, four make 8.
  struct Kind {
    const char *name;
    std::string head;  // before the width
    const char *rest;  // after it
    int bytesPerPixel;
  } kinds[] = {
      {"PGM", "P5\n", " 1\n255\n", 1},
      {"PPM", "P6\n", " 1\n255\n", 3},
      {"PPM 16-bit", "P6\n", " 1\n65535\n", 6},
      {"PAM RGBA 16-bit", "P7\nWIDTH ", "\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n", 8},
  };
  for (const Kind &kind : kinds)
    for (bool dither : {false, true}) {
      // Counts the widths that were converted. If every width were refused, the memory bound would
      // never be tested, so at least one must pass for each kind and tone.
      int admitted = 0;
      // Runs from 349525 to 2097145 pixels in 11 steps, so that the budget is crossed somewhere on
      // the way. The exact crossing depends on the kind and is not fixed here.
      for (uint64_t width = limit / 24; width <= limit / 4; width += limit / 48) {
        SCOPED_TRACE(std::string(kind.name) + (dither ? " --dither" : "") + ", width " +
                     std::to_string(width));
        std::string image = kind.head + std::to_string(width) + kind.rest;
        // The row is complete, so an admitted image is really read to its end. The byte 0x40 is
        // valid at both depths: 64 is within 255, and 0x4040, or 16448, is within 65535.
        image.append(static_cast<size_t>(width) * static_cast<size_t>(kind.bytesPerPixel), '\x40');
        spit(dir / "in", image);
        std::vector<std::string> args = {"convert", "in", "out.xbm", "--max-row-bytes",
                                         std::to_string(limit)};
        if (dither) args.push_back("--dither");
        RunResult r = measuredTool(args);
        // Either outcome is accepted, but each has its own rule: a converted image stays within
        // 8192 KB above the base, and a refused one must name the row limit and not some other
        // cause.
        if (r.exitCode == 0) {
          admitted++;
          EXPECT_LE(r.maxRssKb - baseKb, static_cast<long>(limit / 1024));
        } else {
          EXPECT_NE(r.err.find("more than the limit of " + std::to_string(limit) +
                               " (raise it with --max-row-bytes)"),
                    std::string::npos)
              << outcome(r);
        }
      }
      EXPECT_GT(admitted, 0) << kind.name;
    }
  // Wide and long: refused on the header alone, at the default limit.
  spit(dir / "huge.pgm", "P5\n16777216 1000\n255\n");
  // The file holds no samples at all, so the message shows that the width was judged before any
  // data was asked for. A single row at one byte a pixel would take 16384 KB, far beyond the 1024
  // KB allowed below.
  for (const char *tone : {"--threshold=50", "--dither"}) {
    RunResult r = measuredTool({"convert", "huge.pgm", "out.xbm", tone});
    EXPECT_EQ(r.exitCode, 1) << outcome(r);
    EXPECT_NE(r.err.find("(raise it with --max-row-bytes)"), std::string::npos) << outcome(r);
    EXPECT_LT(r.maxRssKb, baseKb + 1024) << tone;
  }
}

// A damaged or unacceptable file and the exact message it must give. The test adds the prefix and
// the final newline.
struct BrokenCase {
  const char *name;
  std::string contents;
  std::string err;  // after "xbmtool: in: "
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class Broken : public Netpbm, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(Broken, IsRefusedWithItsReason) {
  spit(dir / "in", GetParam().contents);
  RunResult r = tool({"convert", "in", "out.xbm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "xbmtool: in: " + GetParam().err + "\n");
  // The input is the only entry left: a refusal leaves neither out.xbm nor a temporary file
  // behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in"});
  // The declared sizes were not trusted.
  EXPECT_LT(r.maxRssKb, 256 * 1024);
}

// Stops short of ENDHDR so that a case can end there, add a line, or close the header itself. The
// image it declares needs 4 * 2 = 8 bytes of data, which is why the five in pam_data_cut are too
// few.
const std::string kPamHead = "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n";

// The figure in row_over_the_limit is a sum over the 2147483647 pixels: 6 bytes each for the
// 16-bit file row, 4 for RGBA, 1 for luminance and one bit for the packed row, 23890755573 bytes
// in all. A change to the rows the tool counts changes this text. declared_height_huge has rows of
// only 8 bytes, so it passes that limit and fails when its data runs out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Broken,
    ::testing::Values(
        BrokenCase{"raw_sample_over_maxval", "P5\n2 1\n7\n\x03\x08",
                   "malformed PGM: a sample is larger than the maxval 7"},
        BrokenCase{"plain_sample_over_maxval", "P3\n1 1\n255\n1 2 256\n",
                   "malformed PPM: a sample is larger than the maxval 255"},
        BrokenCase{"plain_sample_not_a_number", "P2\n2 1\n255\n1 x\n",
                   "malformed PGM: a sample is not a number"},
        BrokenCase{"data_cut", "P6\n4 4\n255\nabcdef",
                   "the PPM data ends before the image is complete"},
        BrokenCase{"maxval_zero", "P5\n2 2\n0\n", "malformed PGM: the maxval is 0"},
        BrokenCase{"maxval_too_large", "P5\n2 2\n65536\n",
                   "malformed PGM: the maxval is too large"},
        BrokenCase{"header_cut", "P6\n4 4\n", "malformed PPM: the header ends before the maxval"},
        BrokenCase{"declared_height_huge", "P5\n8 2147483647\n255\nabc",
                   "the PGM data ends before the image is complete"},
        BrokenCase{"row_over_the_limit", "P6\n2147483647 1\n65535\n",
                   "a row of this image needs 23890755573 bytes across the rows it is read "
                   "through (the file's, RGBA, luminance and packed), more than the limit of "
                   "67108864 (raise it with --max-row-bytes)"},
        BrokenCase{"zero_width", "P5\n0 3\n255\n",
                   "the image is 0 x 3 pixels; width and height must be positive"},
        BrokenCase{"pam_no_endhdr", kPamHead, "malformed PAM: the header ends before ENDHDR"},
        BrokenCase{"pam_no_depth", "P7\nWIDTH 4\nHEIGHT 2\nMAXVAL 255\nENDHDR\n",
                   "malformed PAM: the header gives no DEPTH"},
        BrokenCase{"pam_depth_5", "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n",
                   "PAM of depth 5 is not read (1 to 4 channels are)"},
        BrokenCase{"pam_unknown_line", kPamHead + "COLOURS 3\nENDHDR\n",
                   "malformed PAM: unknown header line COLOURS"},
        BrokenCase{"pam_bad_number", "P7\nWIDTH 4x\n",
                   "malformed PAM: the WIDTH is not a number in range"},
        BrokenCase{"pam_long_line", "P7\n# " + std::string(5000, 'c') + "\n",
                   "malformed PAM: a header line is too long"},
        BrokenCase{"pam_data_cut", kPamHead + "ENDHDR\nabcde",
                   "the PAM data ends before the image is complete"}),
    [](const ::testing::TestParamInfo<BrokenCase> &param) {
      return std::string(param.param.name);
    });

}  // namespace
