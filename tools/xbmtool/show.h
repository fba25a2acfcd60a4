// Draws an image in the terminal with half blocks, two pixel rows per line.
#ifndef XBMTOOL_SHOW_H
#define XBMTOOL_SHOW_H

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"

namespace xbmtool {

// The whole factor by which an image is scaled down, the same across and
// down, so that it fits `columns` text columns and `lines` lines of two
// pixel rows each.
int64_t showScale(int64_t width, int64_t height, int64_t columns, int64_t lines);

// Streams: it holds one line of counts, never the image. A cell of
// scale x scale pixels is drawn black when it holds at least `scale` black
// pixels, a line's worth: at scale 1 and 2 that is the majority, and above
// it a thin line still shows.
class ShowSink : public RowSink {
 public:
  ShowSink(FILE *out, int32_t width, int32_t height, int64_t scale);
  bool row(const uint8_t *bits, Problem &problem) override;
  bool finish(Problem &problem) override;

 private:
  void emit();

  FILE *out_;
  int32_t width_, height_;
  int64_t scale_;                    // pixels per cell, across and down
  int32_t cells_;                    // text columns
  std::vector<uint64_t> counts_[2];  // black pixels per cell, upper and lower half
  int64_t y_ = 0;                    // rows received
};

// The terminal's size: COLUMNS and LINES, else the window size of stdout,
// else 80 columns and 24 lines.
int32_t terminalColumns();
int32_t terminalLines();

}  // namespace xbmtool

#endif
