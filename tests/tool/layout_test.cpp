// XBM output in the layout of X11's own writer: byte for byte, with hot
// spots kept and set, and opened by other readers (Pillow, ImageMagick, a C
// compiler, run as black boxes) with the pixels the module reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

// left_ptr, 16 x 16, hot spot 3,1, as X11's writer lays it out.
const std::string kLeftPtr = slurp(std::string(XBM_FIXTURES) + "/layout/left_ptr_x11.xbm");

// Takes its own copy, so the caller's text stays as it was. Both lines must be present: erase
// throws when find returns npos, so only an unedited left_ptr text fits here.
std::string withoutHotSpot(std::string text) {
  for (const char *line : {"#define left_ptr_x_hot 3\n", "#define left_ptr_y_hot 1\n"})
    text.erase(text.find(line), std::string(line).size());
  return text;
}

class Layout : public ToolFixture {};

TEST_F(Layout, X11LayoutByteForByteWithItsHotSpot) {
  spit(dir / "in.xbm", kLeftPtr);
  spit(dir / "plain.xbm", withoutHotSpot(kLeftPtr));
  // A PBM has no place for a hot spot, so in the case that reads this file the 3,1 can come only
  // from the option.
  spit(dir / "in.pbm", pbmRaw(xbmPixels("in.xbm")));
  // The output is called left_ptr, without an extension, because the identifiers in the written
  // header follow the output's name and must match the fixture's. That leaves no extension to tell
  // the format, hence --to xbm in each case.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"convert", "in.xbm", "left_ptr", "--to", "xbm", "--layout", "x11"}, kLeftPtr},
      {{"convert", "plain.xbm", "left_ptr", "--to", "xbm", "--layout", "x11"},
       withoutHotSpot(kLeftPtr)},
      {{"convert", "plain.xbm", "left_ptr", "--to", "xbm", "--layout=x11", "--hotspot", "3,1"},
       kLeftPtr},
      {{"convert", "in.pbm", "left_ptr", "--to", "xbm", "--layout", "x11", "--hotspot=3,1"},
       kLeftPtr},
      // --hotspot replaces the input's own.
      {{"convert", "in.xbm", "left_ptr", "--to", "xbm", "--layout", "x11", "--hotspot", "0,15"},
       [] {
         std::string t = kLeftPtr;
         // Seven characters cover "x_hot 3". The new spot 0,15 takes the first column and the last
         // row of a 16 x 16 image, both still inside.
         t.replace(t.find("x_hot 3"), 7, "x_hot 0");
         t.replace(t.find("y_hot 1"), 7, "y_hot 15");
         return t;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    RunResult r = tool(c.args);
    // Each case writes over the same left_ptr, so a failed run must stop the test here, or the
    // comparison below would read an earlier case's output.
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(dir / "left_ptr"), c.want);
  }
  // A folder of them keeps each one's hot spot.
  RunResult r = tool(
      {"convert", "in.xbm", "plain.xbm", "-o", "out", "--to", "xbm", "--layout", "x11", "-j", "2"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  // The identifier comes from the file name with the dot turned into an underscore: in.xbm gives
  // in_xbm.
  EXPECT_NE(slurp(dir / "out/in.xbm").find("#define in_xbm_x_hot 3\n#define in_xbm_y_hot 1\n"),
            std::string::npos);
  // The search is for any "_hot" at all, so neither define may appear, not even with a default
  // value.
  EXPECT_EQ(slurp(dir / "out/plain.xbm").find("_hot"), std::string::npos);
  // The module's layout has no place for it: said in one line, the image kept.
  r = tool({"convert", "in.xbm", "out.xbm"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  // The loss is a warning on standard error only; the exit code checked above stays 0.
  EXPECT_EQ(r.err,
            "xbmtool: in.xbm: the hot spot 3,1 was dropped: the module's layout has no place for "
            "it (--layout x11 keeps it)\n");
  EXPECT_EQ(xbmPixels("out.xbm"), xbmPixels("in.xbm"));
}

TEST_F(Layout, HotSpotAndLayoutMistakesAreUsageErrors) {
  spit(dir / "in.xbm", kLeftPtr);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--hotspot", "3,1"}, "--hotspot needs --layout x11: the module's layout has no hot spot"},
      {{"--layout", "x11", "--hotspot", "16,0"}, "--hotspot 16,0 lies outside the 16 x 16 image"},
      {{"--layout", "x11", "--hotspot", "3"}, "--hotspot must be X,Y, two whole numbers"},
      {{"--layout", "x11", "--hotspot", "-1,2"}, "--hotspot must be X,Y, two whole numbers"},
      {{"--layout", "x10"}, "--layout must be module or x11"},
  };
  // The arguments fail in different ways: some cannot be parsed, while 16,0 is well formed and can
  // be refused only once the image's size is known, as columns run from 0 to 15. All end in exit
  // code 2 and one line.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"convert", "in.xbm", "out.xbm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = tool(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "xbmtool: " + c.err + " (see xbmtool convert --help)\n");
  }
  RunResult r = tool({"convert", "in.xbm", "out.png", "--layout", "x11"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "xbmtool: --layout and --hotspot apply to XBM output only (see xbmtool convert "
            "--help)\n");
  // Checked once after all the runs, since they share the folder: none of them may leave an
  // output, whole or partial, beside the input.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.xbm"});
}

TEST_F(Layout, InfoReportsTheHotSpotTheHeaderDeclares) {
  spit(dir / "both.xbm", kLeftPtr);
  std::string one = kLeftPtr;
  // 25 is the length of the whole define with its newline, so no blank line stays behind.
  one.erase(one.find("#define left_ptr_y_hot 1\n"), 25);
  spit(dir / "one.xbm", one);  // one alone is no hot spot
  std::string outside = kLeftPtr;
  // Column 40 is beyond the 16 columns. Unlike convert's --hotspot, info does not refuse it, so
  // the exit code below is still 0.
  outside.replace(outside.find("x_hot 3"), 7, "x_hot 40");
  spit(dir / "outside.xbm", outside);  // reported as it stands
  RunResult r = tool({"info", "both.xbm", "one.xbm", "outside.xbm"});
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  // The 64 bytes are the size of the image in memory, not of the file: 4 bytes for each of 16
  // rows, though 16 pixels fill only 2.
  EXPECT_EQ(r.out,
            "both.xbm: 16 x 16, 1 bit per pixel, 64 bytes, hot spot 3,1\n"
            "one.xbm: 16 x 16, 1 bit per pixel, 64 bytes\n"
            "outside.xbm: 16 x 16, 1 bit per pixel, 64 bytes, hot spot 40,1\n");
  r = tool({"info", "--json", "both.xbm", "one.xbm"});
  // Without a full hot spot the xHot and yHot keys are left out rather than written as null.
  EXPECT_EQ(r.out,
            "{\"file\":\"both.xbm\",\"status\":1,\"width\":16,\"height\":16,\"bitsPerPixel\":1,"
            "\"imageSize\":64,\"identifier\":\"left_ptr\",\"fileBytes\":" +
                std::to_string(std::string(kLeftPtr).size()) +
                ",\"xHot\":3,\"yHot\":1}\n"
                "{\"file\":\"one.xbm\",\"status\":1,\"width\":16,\"height\":16,\"bitsPerPixel\":1,"
                "\"imageSize\":64,\"identifier\":\"left_ptr\",\"fileBytes\":" +
                std::to_string(one.size()) + "}\n");
  // Standard input redirected from a regular file counts that file's bytes.
  r = run("/bin/sh", {"-c", "\"$0\" info --json - < both.xbm", toolPath()}, dir.path);
  // The shell puts the tool's path in $0, which spares quoting it in the script. The comma ends
  // the number, so a longer one that merely starts with the same digits does not match.
  EXPECT_NE(r.out.find("\"fileBytes\":" + std::to_string(std::string(kLeftPtr).size()) + ","),
            std::string::npos)
      << outcome(r);
}

// Pixels as "W H" and a row of 0 and 1 per line, from each reader.
const char kPillow[] =
    "import sys\n"
    "from PIL import Image\n"
    "for f in sys.argv[1:]:\n"
    "    im = Image.open(f)\n"
    "    im.load()\n"
    "    im = im.convert('L')\n"
    "    w, h = im.size\n"
    "    print(w, h)\n"
    "    px = im.load()\n"
    "    for y in range(h):\n"
    "        print(''.join('1' if px[x, y] < 128 else '0' for x in range(w)))\n";

// Reads one image starting at `at` and moves `at` past it, so repeated calls walk through several.
// For "2 1\n10\n" from 0, the size line ends at 3, the row starts at 4, and `at` ends at 7, the
// text's length. Every line must end in a newline, as Python's print writes it.
Bitmap parseRows(const std::string &text, size_t &at) {
  size_t end = text.find('\n', at);
  int32_t w = 0, h = 0;
  sscanf(text.substr(at, end - at).c_str(), "%d %d", &w, &h);
  at = end + 1;
  Bitmap b(w, h);
  for (int32_t y = 0; y < h; y++, at = text.find('\n', at) + 1)
    for (int32_t x = 0; x < w; x++) b.at(x, y) = text[at + static_cast<size_t>(x)] == '1';
  return b;
}

class OtherReaders : public Layout {};

TEST_F(OtherReaders, OpenTheX11LayoutWithTheModulesPixels) {
  bool pillow = run("/usr/bin/python3", {"-c", "import PIL"}).exitCode == 0;
  // Other programs may be called convert too, so the name alone is not enough and the version text
  // decides.
  bool magick = haveProgram("convert") &&
                run("convert", {"-version"}).out.find("ImageMagick") != std::string::npos;
  bool cc = haveProgram("cc");
  if (!pillow && !magick && !cc) GTEST_SKIP() << "neither Pillow, ImageMagick nor cc is installed";
  // Every width around the byte and the line of twelve items, single and batch.
  std::vector<std::string> files;
  std::filesystem::create_directory(dir / "in");
  // Widths 95 and 100 take 12 and 13 bytes a row, just at and past twelve items. Heights vary from
  // 1 to 7 with the width: 7 gives 1 row, 33 gives 6.
  for (int32_t width : {1, 7, 8, 9, 16, 17, 33, 95, 100}) {
    std::string name = "in/w" + std::to_string(width) + ".pbm";
    spit(dir / name, pbmRaw(randomBitmap(width, 1 + width % 7, static_cast<uint32_t>(width))));
    files.push_back(name);
  }
  std::vector<std::string> args = {"convert", "-o", "x11", "--to", "xbm", "--layout", "x11"};
  args.insert(args.end(), files.begin(), files.end());
  ASSERT_EQ(tool(args).exitCode, 0);
  // files[4] is the image 16 wide and 3 high, so 2,0 lies inside it. This is also the one file
  // here with a hot spot, which readers must accept.
  ASSERT_EQ(
      tool({"convert", files[4], "single.xbm", "--layout", "x11", "--hotspot", "2,0"}).exitCode, 0);
  std::vector<std::string> written = {"single.xbm"};
  // Drops "in/" and ".pbm", seven characters in all: in/w16.pbm becomes x11/w16.xbm. The order of
  // `written` is the order of `want` and of each reader's results.
  for (const std::string &f : files) written.push_back("x11/" + f.substr(3, f.size() - 7) + ".xbm");
  // What the module reads back from each.
  std::vector<Bitmap> want;
  for (const std::string &f : written) {
    ASSERT_EQ(tool({"convert", f, "back.pbm"}).exitCode, 0) << f;
    Bitmap b;
    ASSERT_TRUE(parsePbm(slurp(dir / "back.pbm"), b));
    want.push_back(b);
  }
  // A reader may take set bits as either colour, the same for every file.
  auto same = [&](const std::vector<Bitmap> &got, const char *reader) {
    // Guards got[0] and the indexing below. A failed ASSERT leaves only this lambda, so the
    // remaining readers still run.
    ASSERT_EQ(got.size(), want.size()) << reader;
    // The first file alone settles the polarity; a reader that flips some files and not others
    // then fails on those that differ.
    bool invertedAll = got[0] == inverted(want[0]) && !(got[0] == want[0]);
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_EQ(got[i], invertedAll ? inverted(want[i]) : want[i])
          << reader << " " << written[i] << ": have " << describe(got[i]) << "want "
          << describe(want[i]);
  };
  if (pillow) {
    std::vector<std::string> pyArgs = {"-c", kPillow};
    pyArgs.insert(pyArgs.end(), written.begin(), written.end());
    RunResult r = run("/usr/bin/python3", pyArgs, dir.path);
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    std::vector<Bitmap> got;
    // No step in the loop header: parseRows moves `at` to the next image.
    for (size_t at = 0; at < r.out.size();) got.push_back(parseRows(r.out, at));
    same(got, "Pillow");
  }
  if (magick) {
    std::vector<Bitmap> got;
    for (const std::string &f : written) {
      // With -compress none ImageMagick writes the plain text form of PBM, and pbm:- sends it to
      // standard output, where parsePbm takes it.
      RunResult r = run("convert", {f, "-compress", "none", "pbm:-"}, dir.path);
      ASSERT_EQ(r.exitCode, 0) << f << " " << outcome(r);
      Bitmap b;
      ASSERT_TRUE(parsePbm(r.out, b)) << f;
      got.push_back(b);
    }
    same(got, "ImageMagick");
  }
  if (cc) {
    // As C: every file compiles, its array as long as its rows.
    for (size_t i = 0; i < written.size(); i++) {
      std::string ident =
          i == 0 ? "single_xbm" : written[i].substr(4, written[i].size() - 8) + "_xbm";
      // A false comparison gives the array a size of -1, which no C compiler accepts, so the check
      // needs no run. For 17 x 4 pixels a row is (17 + 7) / 8 = 3 bytes and the array must hold
      // 12.
      spit(dir / "use.c", "#include \"" + written[i] + "\"\nint a[sizeof " + ident + "_bits == " +
                              ident + "_height * ((" + ident + "_width + 7) / 8) ? 1 : -1];\n");
      // The array is named only inside sizeof, which would count as unused; that one warning is
      // turned off, and any other fails the build.
      RunResult r =
          run("cc", {"-c", "-Wall", "-Werror", "-Wno-unused-variable", "use.c", "-o", "use.o"},
              dir.path);
      EXPECT_EQ(r.exitCode, 0) << written[i] << " " << outcome(r);
    }
  }
}

}  // namespace
