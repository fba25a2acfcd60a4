#include "show.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace xbmtool {

ShowSink::ShowSink(FILE *out, int32_t width, int32_t height, int32_t columns)
    : out_(out), width_(width), height_(height) {
  int64_t limit = std::max(columns, 1);
  scale_ = std::max<int64_t>((width_ + limit - 1) / limit, 1);
  cells_ = static_cast<int32_t>((width_ + scale_ - 1) / scale_);
  counts_[0].assign(static_cast<size_t>(cells_), 0);
  counts_[1].assign(static_cast<size_t>(cells_), 0);
}

bool ShowSink::row(const uint8_t *bits, Problem &) {
  std::vector<uint64_t> &counts = counts_[(y_ / scale_) % 2];
  for (int32_t x = 0; x < width_; x++)
    if (bits[x / 8] & (0x80u >> (x % 8))) counts[static_cast<size_t>(x / scale_)]++;
  y_++;
  if (y_ % (2 * scale_) == 0 || y_ == height_) emit();
  return true;
}

void ShowSink::emit() {
  // The pixel rows this line covers, per half.
  int64_t lineTop = (y_ - 1) / (2 * scale_) * (2 * scale_);
  int64_t rows[2];
  for (int half = 0; half < 2; half++) {
    int64_t from = lineTop + half * scale_;
    rows[half] = std::clamp<int64_t>(std::min(from + scale_, y_) - from, 0, scale_);
  }
  static const char *const glyph[4] = {" ", "\u2580", "\u2584", "\u2588"};  // none, upper, lower, both
  std::string line;
  size_t kept = 0;  // length without trailing blanks
  for (int32_t c = 0; c < cells_; c++) {
    int64_t cellWidth = std::min<int64_t>(scale_, width_ - c * scale_);
    int ink = 0;
    for (int half = 0; half < 2; half++) {
      uint64_t area = static_cast<uint64_t>(cellWidth * rows[half]);
      if (area && 2 * counts_[half][static_cast<size_t>(c)] >= area) ink |= 1 << half;
    }
    line += glyph[ink];
    if (ink) kept = line.size();
  }
  line.resize(kept);
  line += '\n';
  fwrite(line.data(), 1, line.size(), out_);
  std::fill(counts_[0].begin(), counts_[0].end(), 0);
  std::fill(counts_[1].begin(), counts_[1].end(), 0);
}

bool ShowSink::finish(Problem &) {
  fflush(out_);
  return true;
}

int32_t terminalColumns() {
  const char *env = std::getenv("COLUMNS");
  if (env && *env) {
    char *end;
    long n = std::strtol(env, &end, 10);
    if (*end == '\0' && n > 0 && n < 100000) return static_cast<int32_t>(n);
  }
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace xbmtool
