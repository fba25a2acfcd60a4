// The tool's requests to the module: the request records filled as a
// toolkit fills them (the settings block by the shared host library), and
// rows streamed between the module and the other formats.
#ifndef XBMTOOL_REQUESTS_H
#define XBMTOOL_REQUESTS_H

#include <cstdint>
#include <string>

#include "common.h"
#include "input.h"
#include "module.h"
#include "outfile.h"

namespace xbmtool {

// fltInfo on a stream the tool opened with the kernel's default routines;
// the answer in the host library's record of it.
bool requestInfo(const Module &module, const InputUse &use, HostInfo &info, Problem &problem);

// What a file declares beyond the module's answer, by the shared host
// library's scan of its header.
struct HeaderFacts {
  std::string identifier;   // the name before _bits
  bool hasHotSpot = false;  // both NAME_x_hot and NAME_y_hot
  int32_t xHot = 0, yHot = 0;
  uint64_t fileBytes = 0;
};
bool scanHeader(const InputUse &use, HeaderFacts &header, Problem &problem);

// How a save lays its text out: the module's own layout, or X11's writer's
// (re-laid by the host library as it arrives), which alone has hot spots.
struct SaveLayout {
  bool x11 = false;
  bool hasHotSpot = false;
  int32_t xHot = 0, yHot = 0;
};

// fltLoad into a descriptor of width x height; each row goes to `sink` as
// it arrives (complemented when `invert`), and sink.finish follows the last.
bool requestLoad(const Module &module, const InputUse &use, int32_t width, int32_t height,
                 bool invert, RowSink &sink, Problem &problem);

// fltSave of the rows of `source` into `out`. The identifier comes from
// `name`. `invert` makes the colour record say that clear bits are dark,
// so the module complements the bytes.
bool requestSave(const Module &module, OutputFile &out, const std::string &name, bool invert,
                 const SaveLayout &layout, RowSource &source, const std::string &sourceFile,
                 Problem &problem);

}  // namespace xbmtool

#endif
