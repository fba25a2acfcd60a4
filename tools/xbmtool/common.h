// Shared by the parts of xbmtool: how a failure is described, and the two
// row interfaces through which images stream between the formats.
#ifndef XBMTOOL_COMMON_H
#define XBMTOOL_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace xbmtool {

// One failure, printed as "xbmtool: FILE: WHAT (status N)". status is the
// module's answer, or 0 when the module did not produce the failure.
struct Problem {
  std::string file;
  std::string what;
  int32_t status = 0;
};

// Fills `problem` with a failure of the tool's own (no status of the
// module) met in `file`; answers false, for returning at once.
inline bool toolFailure(Problem &problem, const std::string &file, const std::string &what) {
  problem.file = file;
  problem.what = what;
  problem.status = 0;
  return false;
}

// The words for an errno value.
std::string describeErrno(int error);

// Rows travel packed, 1 bit per pixel, the first pixel in the most
// significant bit of the first byte, a set bit black, bits past the width
// clear: the layout both the module and raw PBM use.
inline size_t rowBytesFor(int64_t width) {
  return width > 0 ? static_cast<size_t>((width + 7) / 8) : 0;
}

// Clears the bits past the width in the last byte of a packed row.
inline void clearPadding(uint8_t *row, int32_t width) {
  if (width % 8) row[width / 8] &= static_cast<uint8_t>(0xff00u >> (width % 8));
}

// Receives a decoded image top row first.
struct RowSink {
  virtual ~RowSink() = default;
  virtual bool row(const uint8_t *bits, Problem &problem) = 0;
  // Called once after the last row.
  virtual bool finish(Problem &problem) = 0;
};

// Delivers an image top row first, one row per call, on demand.
struct RowSource {
  virtual ~RowSource() = default;
  int32_t width = 0;
  int32_t height = 0;
  virtual bool next(uint8_t *bits, Problem &problem) = 0;
  // Gray and colour readers also deliver the luminance of a row (0 black to
  // 255 white), in place of next; the others answer false.
  virtual bool nextLuminance(uint8_t *, Problem &) { return false; }
};

// Refuses sizes that would make a row buffer larger than the user allows.
// Declared sizes are not trusted: nothing is allocated before this check.
// `rows`, when given, names the working rows counted in `bytes` for the
// message ("libpng's, colour, luminance").
bool checkRowBudget(const std::string &file, uint64_t bytes, uint64_t limit, Problem &problem,
                    const std::string &rows = "");

}  // namespace xbmtool

#endif
