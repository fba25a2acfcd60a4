/*
 * An input is opened in one step and its rows are streamed in a second. openInput settles the
 * format, takes the size from the module or from a reader, and lets checkSize have the last word.
 * readImage then relies on the InputImage filled in this way: without a source it has the module
 * load the rows, otherwise it pulls them from the reader one by one. Either way they end up in the
 * caller's sink.
 */
#include "source.h"

#include <vector>

#include "input.h"
#include "pbm.h"
#include "pngfile.h"
#include "pnm.h"

namespace xbmtool {

bool checkSize(const std::string &file, int64_t width, int64_t height, uint64_t maxRowBytes,
               Problem &problem) {
  if (width <= 0 || height <= 0) {
    problem.file = inputName(file);
    problem.what = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels; width and height must be positive";
    return false;
  }
  return checkRowBudget(inputName(file), rowBytesFor(width), maxRowBytes, problem);
}

bool openInput(const Module &module, const InputUse &use, const InputChoice &choice,
               InputImage &image, Problem &problem) {
  const std::string &path = use.path();
  image.use = &use;
  Format from = choice.from;
  const ToneChoice &tone = choice.tone;
  const ImageLimits &limits = choice.limits;
  char kind = choice.netpbmKind;
  char contentKind = 0;
  Format content;
  if (use.stream()) {
    // Its first bytes are read ahead and kept for the reader.
    std::string head;
    if (!streamHead(path, kStreamHeadBytes, head, problem)) return false;
    content = formatOfBytes(reinterpret_cast<const unsigned char *>(head.data()), head.size(),
                            &contentKind);
  } else if (use.directory()) {
    problem.file = inputName(path);
    problem.what = "is a directory";
    return false;
  } else if (const std::shared_ptr<const InputBytes> &small = use.small()) {
    unsigned char head[kStreamHeadBytes];
    size_t got = small->copy(0, head, sizeof head);
    content = formatOfBytes(head, got, &contentKind);
  } else {
    content = formatOfContent(openablePath(path), &contentKind);
  }
  // An explicit choice outranks the content. Content that is not recognised is tried as XBM, which
  // leaves the verdict to the module.
  image.format = from != Format::Unknown      ? from
                 : content != Format::Unknown ? content
                                              : Format::Xbm;
  // --from pnm, or a name of the family, reads whichever kind the magic number gives.
  if (contentKind) kind = contentKind;
  bool ok;
  if (image.format == Format::Xbm) {
    HostInfo info{};
    ok = requestInfo(module, use, info, problem);
    // Neither PNG nor netpbm, and the module refused its text: a name that
    // promises another format is answered in the words of that format.
    Extension named = extensionOf(path);
    if (!ok && from == Format::Unknown &&
        (problem.status == FLT_NOT_XBM || problem.status == FLT_BAD_TEXT) && !named.label.empty() &&
        named.label != "XBM") {
      // Text the module refuses under a name labelled PNG is answered with "not a PNG image". With
      // --from given, or with any other status, the module's own problem stands.
      problem.status = 0;
      problem.what = named.readable ? "not a " + named.label + " image"
                                    : "not an image xbmtool reads (" + formatLabels() + ")";
    }
    // Also reached when the request failed; ok is false then, so the size is not checked or used.
    image.width = info.width;
    image.height = info.height;
    image.oneBit = true;
  } else if (image.format == Format::Png) {
    auto png = std::make_unique<PngReader>();
    // Luminance rows are held as dithering holds them.
    ok = png->open(use, tone.thresholdPercent, tone.dither || tone.luminance, limits.maxRowBytes,
                   limits.maxPixels, problem);
    image.source = std::move(png);
  } else {
    // P2, P3, P5, P6 and P7 can hold gray or colour and need the tone settings. Whatever remains,
    // including P1, P4 and a kind still 0, is read as a bitmap.
    if (kind == '2' || kind == '3' || kind == '5' || kind == '6' || kind == '7') {
      auto pnm = std::make_unique<PnmReader>();
      ok = pnm->open(use, tone.thresholdPercent, tone.dither || tone.luminance, limits.maxRowBytes,
                     problem);
      image.source = std::move(pnm);
    } else {
      auto pbm = std::make_unique<PbmReader>();
      ok = pbm->open(use, problem);
      image.source = std::move(pbm);
      image.oneBit = true;
    }
  }
  if (ok && image.source) {
    image.width = image.source->width;
    image.height = image.source->height;
  }
  // A failed open keeps its own problem, because checkSize runs only after success.
  return ok && checkSize(path, image.width, image.height, limits.maxRowBytes, problem);
}

bool readImage(const Module &module, InputImage &image, bool invert, RowSink &sink,
               Problem &problem) {
  // requestLoad takes over inversion and the call to finish, so nothing more is done here for XBM.
  if (!image.source)
    return requestLoad(module, *image.use, image.width, image.height, invert, sink, problem);
  std::vector<uint8_t> row(rowBytesFor(image.width));
  for (int32_t y = 0; y < image.height; y++) {
    // A failure returns without calling finish, so a sink sees finish only after every row has
    // arrived.
    if (!image.source->next(row.data(), problem)) return false;
    if (invert)
      for (uint8_t &b : row) b = static_cast<uint8_t>(~b);
    // Has to follow the inversion, which sets the unused bits too: a row 10 pixels wide takes 2
    // bytes, and its last 6 bits would otherwise reach the sink as black.
    clearPadding(row.data(), image.width);
    if (!sink.row(row.data(), problem)) return false;
  }
  return sink.finish(problem);
}

}  // namespace xbmtool
