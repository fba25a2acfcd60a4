// xbmtool beside netpbm, run as black boxes: each reads what the other
// writes, pixel for pixel. And the memory of a conversion, which must not
// grow with the height of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

class Interop : public ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    if (IsSkipped()) return;
    if (!haveProgram("xbmtopbm") || !haveProgram("pbmtoxbm"))
      GTEST_SKIP() << "netpbm is not installed";
  }
  // Runs a shell command line in the test's folder.
  RunResult shell(const std::string &line) { return run("/bin/sh", {"-c", line}, dir.path); }
};

const int32_t kWidths[] = {1, 7, 8, 9, 16, 17, 33, 100};

TEST_F(Interop, XbmtopbmReadsWhatXbmtoolWrites) {
  for (int32_t width : kWidths) {
    SCOPED_TRACE(width);
    Bitmap image = randomBitmap(width, 5, static_cast<uint32_t>(width));
    spit(dir / "in.pbm", pbmRaw(image));
    ASSERT_EQ(runTool({"convert", "in.pbm", "out.xbm"}, dir.path).exitCode, 0);
    RunResult r = shell("xbmtopbm out.xbm");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bitmap got;
    ASSERT_TRUE(parsePbm(r.out, got));
    EXPECT_EQ(got, image) << "have " << describe(got) << "want " << describe(image);
  }
}

TEST_F(Interop, XbmtoolReadsWhatPbmtoxbmWrites) {
  for (const char *layout : {"", "-x10"}) {  // 8-bit elements, and 16-bit ones
    for (int32_t width : kWidths) {
      SCOPED_TRACE(std::string(layout) + " " + std::to_string(width));
      Bitmap image = randomBitmap(width, 6, static_cast<uint32_t>(width) + 100);
      spit(dir / "in.pbm", pbmRaw(image));
      RunResult r = shell(std::string("pbmtoxbm ") + layout + " in.pbm > made.xbm");
      ASSERT_EQ(r.exitCode, 0) << r.err;
      r = runTool({"convert", "made.xbm", "back.pbm"}, dir.path);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      Bitmap got;
      ASSERT_TRUE(parsePbm(slurp(dir / "back.pbm"), got));
      EXPECT_EQ(got, image) << "have " << describe(got) << "want " << describe(image);
    }
  }
}

// A raw PBM of random rows written straight to the file, and files
// compared piece by piece: the test's own memory must not grow with the
// image, as a child's peak counts the pages it shared with its parent.
void writeRandomPbm(const std::string &path, int32_t width, int32_t height) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fprintf(f, "P4\n%d %d\n", width, height);
  std::vector<uint8_t> row(static_cast<size_t>(width + 7) / 8);
  uint32_t state = 12345;
  for (int32_t y = 0; y < height; y++) {
    for (uint8_t &b : row) {
      state = state * 1103515245u + 12345u;
      b = static_cast<uint8_t>(state >> 24);
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  fclose(f);
}

bool sameFiles(const std::string &a, const std::string &b) {
  FILE *fa = fopen(a.c_str(), "rb"), *fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    size_t na = fread(ba.data(), 1, ba.size(), fa), nb = fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<long>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

// Peak memory of a conversion in both directions for a short and a tall
// image of the same width. Streaming keeps one row; holding the tall image
// would take 4 MiB more. Not under the sanitizers, whose own bookkeeping
// grows with the work done.
class Memory : public ToolFixture {};

TEST_F(Memory, ConversionDoesNotGrowWithHeight) {
#ifdef XBM_SANITIZED
  GTEST_SKIP() << "peak memory is not meaningful under the sanitizers";
#endif
  const int32_t width = 2048;
  long peak[2][2];  // [short, tall][to XBM, from XBM]
  int32_t heights[2] = {256, 16384};
  for (int i = 0; i < 2; i++) {
    writeRandomPbm(dir / "in.pbm", width, heights[i]);
    RunResult toXbm = runTool({"convert", "in.pbm", "big.xbm"}, dir.path);
    ASSERT_EQ(toXbm.exitCode, 0) << toXbm.err;
    RunResult fromXbm = runTool({"convert", "big.xbm", "out.pbm"}, dir.path);
    ASSERT_EQ(fromXbm.exitCode, 0) << fromXbm.err;
    EXPECT_TRUE(sameFiles(dir / "out.pbm", dir / "in.pbm"));
    peak[i][0] = toXbm.maxRssKb;
    peak[i][1] = fromXbm.maxRssKb;
  }
  printf("peak KiB, %d x %d: PBM to XBM %ld, XBM to PBM %ld; %d x %d: %ld, %ld\n", width,
         heights[0], peak[0][0], peak[0][1], width, heights[1], peak[1][0], peak[1][1]);
  EXPECT_LT(peak[1][0], peak[0][0] + 2048);
  EXPECT_LT(peak[1][1], peak[0][1] + 2048);
}

}  // namespace
