// PNG: read in any colour type and depth and reduced to 1 bit per pixel;
// written as 1-bit grayscale.
#ifndef XBMTOOL_PNGFILE_H
#define XBMTOOL_PNGFILE_H

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "outfile.h"

namespace xbmtool {

// Rows of luminance (0 black to 255 white) to packed bits: black where the
// luminance is below threshold percent, or Floyd-Steinberg error diffusion
// around the same level.
class ToneMapper {
 public:
  void init(int32_t width, int thresholdPercent, bool dither);
  void map(const uint8_t *luma, uint8_t *bits);

 private:
  int32_t width_ = 0;
  int thresholdPercent_ = 50;
  bool dither_ = false;
  std::vector<int32_t> error_;     // carried into the current row, sixteenths, 1 cell of margin each side
  std::vector<int32_t> errorNext_; // carried into the next row
};

struct PngReadState;
struct PngWriteState;

class PngReader : public RowSource {
 public:
  PngReader();
  PngReader(const PngReader &) = delete;
  PngReader &operator=(const PngReader &) = delete;
  ~PngReader() override;

  // Reads the header. The rows that work on a colour row of 4 bytes per
  // pixel are checked against rowLimit as well.
  bool open(const std::string &path, int thresholdPercent, bool dither, uint64_t rowLimit, Problem &problem);
  bool next(uint8_t *bits, Problem &problem) override;

 private:
  bool readRow(uint8_t *rgba, Problem &problem);
  bool readInterlaced(Problem &problem);
  bool fail(Problem &problem, const std::string &what);

  std::string path_;
  PngReadState *state_;
  ToneMapper tone_;
  std::vector<uint8_t> rgba_;
  std::vector<uint8_t> luma_;
  int passes_ = 1;
  // An interlaced image comes in passes over the whole image, so it is held;
  // each row is taken only when the data reaches it.
  std::vector<std::vector<uint8_t>> held_;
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
