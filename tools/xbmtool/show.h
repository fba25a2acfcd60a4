// Draws an image in the terminal with half blocks, two pixel rows per line.
#ifndef XBMTOOL_SHOW_H
#define XBMTOOL_SHOW_H

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "pngfile.h"
#include "source.h"

namespace xbmtool {

// The whole factor by which an image is scaled down, the same across and
// down, so that it fits `columns` text columns and `lines` lines of two
// pixel rows each.
int64_t showScale(int64_t width, int64_t height, int64_t columns, int64_t lines);

// Streams: it holds one line of sums, never the image.
//
// 1-bit rows (row): a cell of scale x scale pixels is drawn black when it
// holds at least `scale` black pixels, a line's worth: at scale 1 and 2
// that is the majority, and above it a thin line still shows.
//
// Luminance rows (luminanceRow), from gray and colour input: a cell is the
// average luminance of its pixels, made black by `tone` as a pixel is (the
// threshold, or dithering across the cells), so the share of ink stays that
// of the converted image.
class ShowSink : public RowSink {
 public:
  // `ascii`: draw with ' ', '"', '.' and '#' instead of half blocks.
  ShowSink(FILE *out, int32_t width, int32_t height, int64_t scale, bool ascii,
           const ToneChoice &tone);
  bool row(const uint8_t *bits, Problem &problem) override;
  void luminanceRow(const uint8_t *luma);
  bool finish(Problem &problem) override;

 private:
  void add(int32_t x, uint64_t value);
  void rowDone();
  void emit();

  FILE *out_;
  int32_t width_, height_;
  int64_t scale_;  // pixels per cell, across and down
  int32_t cells_;  // text columns
  bool ascii_;
  bool luminance_ = false;         // the rows are luminance
  std::vector<uint64_t> sums_[2];  // per cell, upper and lower half: black pixels or luminance
  ToneMapper tone_;                // over the cells, for luminance
  std::vector<uint8_t> cellLuma_, cellBits_[2];
  int64_t y_ = 0;  // rows received
};

// The terminal's size: COLUMNS and LINES, else the window size of stdout,
// else 80 columns and 24 lines.
int32_t terminalColumns();
int32_t terminalLines();

}  // namespace xbmtool

#endif
