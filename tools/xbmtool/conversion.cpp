/*
 * Turns one input into one output, where at least one side must be XBM. convertFile opens the
 * input and checks the options against its format, size and header before it creates the output,
 * so a refusal never reaches the target. Rows then go from the reader straight to a PBM or PNG
 * writer, or from the reader's source into the module's save. XBM to XBM is the exception:
 * HeldImage collects the image as a sink and hands it back as a source. The output is committed
 * once every step has succeeded, and aborted otherwise.
 */
#include "conversion.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "formats.h"
#include "input.h"
#include "outfile.h"
#include "pbm.h"
#include "pngfile.h"
#include "requests.h"
#include "stdstreams.h"

namespace xbmtool {

namespace {

// An XBM image to hand to the module again: held, since the module drives
// a load and a save each from its own end. It grows as rows arrive.
struct HeldImage : RowSink, RowSource {
  std::vector<uint8_t> data;
  size_t rowBytes = 0;
  size_t delivered = 0;
  bool row(const uint8_t *bits, Problem &) override {
    data.insert(data.end(), bits, bits + rowBytes);
    return true;
  }
  bool finish(Problem &) override { return true; }
  bool next(uint8_t *bits, Problem &problem) override {
    // With rowBytes 2 and three rows stored, data holds 6 bytes: the third call needs 3 * 2 = 6
    // and passes, a fourth would need 8 and fails before memcpy can read past the end.
    if ((delivered + 1) * rowBytes > data.size()) {
      problem.what = "the image ends early";
      return false;
    }
    memcpy(bits, data.data() + delivered * rowBytes, rowBytes);
    delivered++;
    return true;
  }
};

Outcome refuse(Problem &problem, const std::string &in, const std::string &what) {
  toolFailure(problem, inputName(in), what);
  return Outcome::Refused;
}

}  // namespace

Outcome convertFile(const Module &module, const ConvertChoice &choice, const std::string &in,
                    const std::string &out, Problem &problem) {
  InputUse use(in);  // outlives the image and its reader
  InputImage image;
  if (!openInput(module, use, choice.input, image, problem)) return Outcome::Failed;
  if (image.format != Format::Xbm && choice.to != Format::Xbm)
    return refuse(problem, in, "one side of a conversion must be XBM");
  if (choice.toneGiven && choice.toneStrict && image.oneBit)
    return refuse(problem, in, "--threshold and --dither apply to gray and colour input only");
  std::string name = choice.name;
  if (name.empty()) name = out == "-" ? "noname" : baseName(out);

  SaveLayout layout = choice.layout;
  // Hot spot coordinates count from 0, so 15 is the last column accepted in an image 16 wide. The
  // check waits until here because the size is known only from the opened input.
  if (choice.to == Format::Xbm && choice.layout.hasHotSpot &&
      (layout.xHot >= image.width || layout.yHot >= image.height))
    return refuse(problem, in,
                  "--hotspot " + std::to_string(layout.xHot) + "," + std::to_string(layout.yHot) +
                      " lies outside the " + std::to_string(image.width) + " x " +
                      std::to_string(image.height) + " image");
  if (choice.to == Format::Xbm && !choice.layout.hasHotSpot && image.format == Format::Xbm) {
    // XBM to XBM keeps the hot spot the input declares, where the layout has room.
    HeaderFacts header;
    if (!scanHeader(use, header, problem)) return Outcome::Failed;
    layout.hasHotSpot = header.hasHotSpot && layout.x11;
    layout.xHot = header.xHot;
    layout.yHot = header.yHot;
    if (header.hasHotSpot && !layout.x11)
      fputs(("xbmtool: " + printableName(inputName(in)) + ": the hot spot " +
             std::to_string(header.xHot) + "," + std::to_string(header.yHot) +
             " was dropped: the module's layout has no place for it (--layout x11 keeps it)\n")
                .c_str(),
            stderr);
  }

  OutputFile output;
  bool ok = output.create(out, problem);
  if (ok && choice.to == Format::Netpbm) {
    PbmWriter writer(output, image.width, image.height);
    ok = readImage(module, image, choice.invert, writer, problem);
  } else if (ok && choice.to == Format::Png) {
    PngWriter writer(output);
    ok = writer.start(image.width, image.height, problem) &&
         readImage(module, image, choice.invert, writer, problem);
  } else if (ok && image.source) {
    ok = requestSave(module, output, name, choice.invert, layout, *image.source, in, problem);
  } else if (ok) {
    HeldImage held;
    held.width = image.width;
    held.height = image.height;
    held.rowBytes = rowBytesFor(image.width);
    // The negative is made in the save alone; inverting in the load as well would give the
    // original image back.
    ok = readImage(module, image, false, held, problem) &&
         requestSave(module, output, name, choice.invert, layout, held, in, problem);
  }
  // The short circuit keeps an output that failed part way from being committed.
  ok = ok && output.commit(problem);
  if (!ok) {
    output.abort();
    return Outcome::Failed;
  }
  return Outcome::Done;
}

}  // namespace xbmtool
