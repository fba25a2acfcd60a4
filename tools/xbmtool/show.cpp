/*
 * Image rows are added up into one line of cells, and each full line goes out as text. Both kinds
 * of row add to the half that y_ selects, and rowDone then counts the row and calls emit once the
 * line is full or the image ends. emit turns the sums into glyphs and zeroes them for the next
 * line. finish only flushes, so the last, partly filled line appears only if exactly as many rows
 * arrive as the height given to the constructor.
 */
#include "show.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace xbmtool {

// Both divisions round up, so the scaled image never exceeds the space. For 640 x 480 in 80
// columns and 24 lines, the width needs 8 and the height, over 48 half-lines, needs 10; the answer
// is 10.
int64_t showScale(int64_t width, int64_t height, int64_t columns, int64_t lines) {
  int64_t across = std::max<int64_t>(columns, 1), down = 2 * std::max<int64_t>(lines, 1);
  return std::max<int64_t>({(width + across - 1) / across, (height + down - 1) / down, 1});
}

ShowSink::ShowSink(FILE *out, int32_t width, int32_t height, int64_t scale, bool ascii,
                   const ToneChoice &tone)
    : out_(out),
      width_(width),
      height_(height),
      scale_(std::max<int64_t>(scale, 1)),
      ascii_(ascii) {
  // Rounded up, so leftover pixels get a narrower cell: width 10 at scale 4 makes 3 cells, the
  // last 2 pixels wide.
  cells_ = static_cast<int32_t>((width_ + scale_ - 1) / scale_);
  for (int half = 0; half < 2; half++) {
    sums_[half].assign(static_cast<size_t>(cells_), 0);
    cellBits_[half].assign(rowBytesFor(cells_), 0);
  }
  cellLuma_.assign(static_cast<size_t>(cells_), 0);
  tone_.init(cells_, tone.thresholdPercent, tone.dither);
}

void ShowSink::rowDone() {
  y_++;
  if (y_ % (2 * scale_) == 0 || y_ == height_) emit();
}

bool ShowSink::row(const uint8_t *bits, Problem &) {
  // y_ is still this row's index here. At scale 3, rows 0 to 2 go to the upper half and rows 3 to
  // 5 to the lower.
  std::vector<uint64_t> &sums = sums_[(y_ / scale_) % 2];
  for (int32_t x = 0; x < width_; x++)
    if (bits[x / 8] & (0x80u >> (x % 8))) sums[static_cast<size_t>(x / scale_)]++;
  rowDone();
  return true;
}

void ShowSink::luminanceRow(const uint8_t *luma) {
  luminance_ = true;
  std::vector<uint64_t> &sums = sums_[(y_ / scale_) % 2];
  for (int32_t x = 0; x < width_; x++) sums[static_cast<size_t>(x / scale_)] += luma[x];
  rowDone();
}

void ShowSink::emit() {
  // The pixel rows this line covers, per half.
  int64_t lineTop = (y_ - 1) / (2 * scale_) * (2 * scale_);
  int64_t rows[2];
  for (int half = 0; half < 2; half++) {
    int64_t from = lineTop + half * scale_;
    // Negative when the half starts below the image, hence the clamp. At scale 4 and height 10,
    // the last line starts at row 8 and its halves get 2 and 0 rows.
    rows[half] = std::clamp<int64_t>(std::min(from + scale_, y_) - from, 0, scale_);
  }
  auto cellWidth = [&](int32_t c) { return std::min<int64_t>(scale_, width_ - c * scale_); };
  if (luminance_) {
    // Each half is a row of cells, toned as a row of pixels; a half below
    // the image's end holds nothing.
    for (int half = 0; half < 2; half++) {
      std::fill(cellBits_[half].begin(), cellBits_[half].end(), 0);
      if (!rows[half]) continue;
      for (int32_t c = 0; c < cells_; c++)
        cellLuma_[static_cast<size_t>(c)] = static_cast<uint8_t>(
            sums_[half][static_cast<size_t>(c)] / static_cast<uint64_t>(cellWidth(c) * rows[half]));
      tone_.map(cellLuma_.data(), cellBits_[half].data());
    }
  }
  static const char *const kBlocks[4] = {" ", "\u2580", "\u2584",
                                         "\u2588"};  // none, upper, lower, both
  static const char *const kAscii[4] = {" ", "\"", ".", "#"};
  const char *const *glyph = ascii_ ? kAscii : kBlocks;
  std::string line;
  size_t kept = 0;  // length without trailing blanks
  for (int32_t c = 0; c < cells_; c++) {
    int ink = 0;
    for (int half = 0; half < 2; half++) {
      if (luminance_) {
        if (cellBits_[half][static_cast<size_t>(c / 8)] & (0x80u >> (c % 8))) ink |= 1 << half;
        continue;
      }
      uint64_t area = static_cast<uint64_t>(cellWidth(c) * rows[half]);
      // At least `scale` of a full cell's scale x scale pixels; a cell cut
      // by the image's edge needs the same share of its own area.
      uint64_t black = sums_[half][static_cast<size_t>(c)];
      // The test for nonzero black matters where the half has no rows: area is 0 there, and 0 >= 0
      // would draw ink. At scale 4 a full cell of 16 pixels needs 4 black ones, and a cell cut to
      // 2 x 4 needs 2.
      if (black && black * static_cast<uint64_t>(scale_) >= area) ink |= 1 << half;
    }
    line += glyph[ink];
    // Counted in bytes, since a block glyph takes three in UTF-8.
    if (ink) kept = line.size();
  }
  line.resize(kept);
  line += '\n';
  fwrite(line.data(), 1, line.size(), out_);
  std::fill(sums_[0].begin(), sums_[0].end(), 0);
  std::fill(sums_[1].begin(), sums_[1].end(), 0);
}

bool ShowSink::finish(Problem &) {
  fflush(out_);
  return true;
}

namespace {

// The variable counts only if all of it is a number from 1 to 99999; "80x" or "0" falls through to
// the window size.
int32_t terminalSize(const char *variable, bool columns, int32_t otherwise) {
  const char *env = std::getenv(variable);
  if (env && *env) {
    char *end;
    long n = std::strtol(env, &end, 10);
    if (*end == '\0' && n > 0 && n < 100000) return static_cast<int32_t>(n);
  }
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && (columns ? size.ws_col : size.ws_row) > 0)
    return columns ? size.ws_col : size.ws_row;
  return otherwise;
}

}  // namespace

int32_t terminalColumns() { return terminalSize("COLUMNS", true, 80); }

int32_t terminalLines() { return terminalSize("LINES", false, 24); }

}  // namespace xbmtool
