// Any input image, its format told by content: XBM through the module, or
// a row source for netpbm and PNG.
#ifndef XBMTOOL_SOURCE_H
#define XBMTOOL_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "common.h"
#include "formats.h"
#include "input.h"
#include "module.h"
#include "requests.h"

namespace xbmtool {

// How gray and colour become black and white.
struct ToneChoice {
  int thresholdPercent = 50;
  bool dither = false;
  bool luminance = false;  // the caller reads luminance rows (nextLuminance)
};

// What the user allows an image to need.
struct ImageLimits {
  uint64_t maxRowBytes = 0;
  uint64_t maxPixels = 0;  // PNG input
};

struct InputImage {
  const InputUse *use = nullptr;  // the use it was opened in, which outlives it
  Format format = Format::Unknown;
  int32_t width = 0, height = 0;
  bool oneBit = false;                // XBM or PBM: nothing for --threshold or --dither
  std::unique_ptr<RowSource> source;  // netpbm and PNG; XBM is loaded by the module
};

// How inputs are read: as `from` (with the netpbm kind --from names), or by
// content when it is Unknown; the tone and limits of gray and colour input.
struct InputChoice {
  Format from = Format::Unknown;
  char netpbmKind = 0;
  ToneChoice tone;
  ImageLimits limits;
};

// Opens the input of `use` ("-" is standard input) and reads its size; the
// size is checked (positive, a row within the limit) before anything is
// allocated for it. An input that can be read only once (a pipe, a FIFO) is
// told by its first bytes, which its reader still gets.
bool openInput(const Module &module, const InputUse &use, const InputChoice &choice,
               InputImage &image, Problem &problem);

// Hands every row of the image to `sink`, complemented when `invert`, then
// calls sink.finish.
bool readImage(const Module &module, InputImage &image, bool invert, RowSink &sink,
               Problem &problem);

// Width and height must both be positive for any image the tool converts
// or draws; declared sizes that need a larger row than allowed are refused.
bool checkSize(const std::string &file, int64_t width, int64_t height, uint64_t maxRowBytes,
               Problem &problem);

}  // namespace xbmtool

#endif
