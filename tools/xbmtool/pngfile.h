// PNG: read in any colour type and depth and reduced to 1 bit per pixel;
// written as 1-bit grayscale.
#ifndef XBMTOOL_PNGFILE_H
#define XBMTOOL_PNGFILE_H

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "input.h"
#include "outfile.h"

namespace xbmtool {

// Rows of luminance (0 black to 255 white) to packed bits: black where the
// luminance is below threshold percent, or Floyd-Steinberg error diffusion
// around the same level.
class ToneMapper {
 public:
  void init(int32_t width, int thresholdPercent, bool dither);
  void map(const uint8_t *luma, uint8_t *bits);
  // The threshold alone, for one pixel.
  bool black(uint8_t luma) const {
    return 100 * static_cast<int64_t>(luma) < static_cast<int64_t>(thresholdPercent_) * 255;
  }

 private:
  int32_t width_ = 0;
  int thresholdPercent_ = 50;
  bool dither_ = false;
  std::vector<int32_t>
      error_;  // carried into the current row, sixteenths, 1 cell of margin each side
  std::vector<int32_t> errorNext_;  // carried into the next row
};

// The rows of the tool's own that a gray or colour reader works through
// for each row of the image: RGBA, luminance, the error rows of dithering
// and the packed row. A reader adds its own rows to these for the budget.
uint64_t toneRowBytes(uint64_t width, bool dither);
// Their names, for the message of a refusal.
std::string toneRowNames(bool dither);

struct PngReadState;
struct PngWriteState;

class PngReader : public RowSource {
 public:
  PngReader();
  PngReader(const PngReader &) = delete;
  PngReader &operator=(const PngReader &) = delete;
  ~PngReader() override;

  // Reads the header ("-" is standard input). Before anything is
  // allocated for the image, the memory its rows take (libpng's and the
  // tool's together) is checked against rowLimit, its pixels against
  // pixelLimit, and what an interlaced image holds against pixelLimit / 8
  // bytes.
  bool open(const InputUse &use, int thresholdPercent, bool dither, uint64_t rowLimit,
            uint64_t pixelLimit, Problem &problem);
  bool next(uint8_t *bits, Problem &problem) override;
  // Interlaced images only when opened with dither, which holds luminance.
  bool nextLuminance(uint8_t *luma, Problem &problem) override;

  // The largest chunk read, whatever it is (ancillary chunks other than
  // transparency are skipped unread).
  static constexpr uint32_t kChunkLimit = uint32_t(8) << 20;

 private:
  bool readRow(uint8_t *rgba, Problem &problem);
  bool readInterlaced(Problem &problem);
  bool fail(Problem &problem, const std::string &what);
  bool failPng(Problem &problem);
  bool checkLimits(uint64_t width, uint64_t height, int depth, bool interlaced, bool dither,
                   uint64_t rowLimit, uint64_t pixelLimit, Problem &problem);

  std::string path_;
  PngReadState *state_;
  ToneMapper tone_;
  std::vector<uint8_t> rgba_;
  std::vector<uint8_t> luma_;
  bool dither_ = false;
  int passes_ = 1;
  // An interlaced image comes in passes over the whole image, so it is
  // held: at 1 bit per pixel after the threshold, or at the byte of its
  // luminance when it is to be dithered. It grows only as the data reaches
  // further rows.
  std::vector<uint8_t> held_;
  size_t heldRowBytes_ = 0;
  int32_t delivered_ = 0;
};

class PngWriter : public RowSink {
 public:
  explicit PngWriter(OutputFile &out);
  PngWriter(const PngWriter &) = delete;
  PngWriter &operator=(const PngWriter &) = delete;
  ~PngWriter() override;

  bool start(int32_t width, int32_t height, Problem &problem);
  bool row(const uint8_t *bits, Problem &problem) override;
  bool finish(Problem &problem) override;

 private:
  bool fail(Problem &problem, const char *what);
  OutputFile &out_;
  PngWriteState *state_;
  std::vector<uint8_t> row_;
  int32_t width_ = 0;
};

}  // namespace xbmtool

#endif
