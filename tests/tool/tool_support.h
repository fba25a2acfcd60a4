// What the end-to-end tests of xbmtool share: running a program and
// catching its output, bitmaps as pixel grids, PBM and PNG files made and
// read independently of the tool, and the fixture the tests start from.
#ifndef XBM_TOOL_SUPPORT_H
#define XBM_TOOL_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace tooltest {

struct RunResult {
  int exitCode = -1;  // 128 + signal when killed
  std::string out, err;
  long maxRssKb = 0;  // peak resident size of the child (see runToolMeasured)
};

// Runs program with args in the folder cwd (ours when empty); env entries
// ("NAME=value") are added to ours.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd = "", const std::vector<std::string> &env = {});
bool toolBuilt();
std::string toolPath();
RunResult runTool(const std::vector<std::string> &args, const std::string &cwd = "",
                  const std::vector<std::string> &env = {});
// runTool through a launcher that begins small, so that maxRssKb is the
// tool's own peak and not the tests' pages a forked child counts.
RunResult runToolMeasured(const std::vector<std::string> &args, const std::string &cwd = "");
bool haveProgram(const std::string &name);
// A run's exit code and both outputs, for failure messages.
std::string outcome(const RunResult &r);

// Pixels, 1 for black, row after row.
struct Bitmap {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Bitmap() = default;
  Bitmap(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  uint8_t &at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Bitmap &o) const {
    return width == o.width && height == o.height && pixels == o.pixels;
  }
  size_t black() const;
};
Bitmap randomBitmap(int32_t width, int32_t height, uint32_t seed);
Bitmap inverted(const Bitmap &b);
std::string describe(const Bitmap &b);  // for failure messages

std::string pbmRaw(const Bitmap &b);
std::string pbmPlain(const Bitmap &b);
// P1 or P4; false when the text is no PBM or the data is short.
bool parsePbm(const std::string &data, Bitmap &out);

// An XBM file in the compact layout common in the field: "0x%02x," items,
// no blank after a define's value.
std::string asXbmText(const std::string &name, const Bitmap &b);
// Parses XBM text made by any writer (8-bit elements) into pixels.
bool parseXbm(const std::string &text, Bitmap &out);

// Writes a PNG: sample(x, y, channels) fills the channel values of one
// pixel at the file's bit depth (or the palette index).
struct PngLayout {
  int colorType;  // PNG_COLOR_TYPE_*
  int bitDepth;
  bool interlaced = false;
  std::vector<uint8_t> palette;  // rgb triples, for palette images
  std::vector<uint8_t> paletteAlpha;
  int grayTransparent = -1;  // tRNS for a gray image
};
void writePng(const std::string &path, int32_t width, int32_t height, const PngLayout &layout,
              const std::function<void(int32_t, int32_t, uint16_t *)> &sample);
// Reads any PNG as 8-bit gray; pixels below 128 are black. Fills the
// header's colour type and depth when asked.
bool readPng(const std::string &path, Bitmap &out, int *colorType = nullptr,
             int *bitDepth = nullptr);

// The harness's file reader and writer, under the names these tests use.
inline std::string slurp(const std::string &path) { return xbmtest::readFile(path); }
inline void spit(const std::string &path, const std::string &data) {
  xbmtest::writeFile(path, data);
}

// A fresh folder, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string &name) const { return path + "/" + name; }
  std::vector<std::string> entries() const;  // names, sorted
};

// The tests of the tool: skipped where the tool is not built, each in a
// fresh folder in which the tool runs, so file names in messages are short.
class ToolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolBuilt()) GTEST_SKIP() << "xbmtool is not built";
  }
  RunResult tool(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    return runTool(args, dir.path, env);
  }
  RunResult measuredTool(const std::vector<std::string> &args) {
    return runToolMeasured(args, dir.path);
  }
  // The pixels of an XBM file in the folder.
  Bitmap xbmPixels(const std::string &name) {
    Bitmap b;
    EXPECT_TRUE(parseXbm(slurp(dir / name), b)) << name;
    return b;
  }
  TempDir dir;
};

}  // namespace tooltest

#endif
