// Draws an image in the terminal with half blocks, two pixel rows per line.
#ifndef XBMTOOL_SHOW_H
#define XBMTOOL_SHOW_H

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"

namespace xbmtool {

// Streams: it holds one line of counts, never the image. An image wider
// than `columns` is scaled down by a whole factor, the same across and
// down; a cell is drawn black when at least half of its pixels are.
class ShowSink : public RowSink {
 public:
  ShowSink(FILE *out, int32_t width, int32_t height, int32_t columns);
  bool row(const uint8_t *bits, Problem &problem) override;
  bool finish(Problem &problem) override;

 private:
  void emit();

  FILE *out_;
  int32_t width_, height_;
  int64_t scale_;                     // pixels per cell, across and down
  int32_t cells_;                     // text columns
  std::vector<uint64_t> counts_[2];  // black pixels per cell, upper and lower half
  int64_t y_ = 0;                     // rows received
};

// The terminal's width: COLUMNS, else the window size of stdout, else 80.
int32_t terminalColumns();

}  // namespace xbmtool

#endif
