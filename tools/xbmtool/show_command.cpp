// xbmtool show: images drawn in the terminal, one after another.
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "input.h"
#include "report.h"
#include "show.h"
#include "source.h"
#include "stdstreams.h"

namespace xbmtool {

namespace {

const char kCmd[] = "show";

const char kHelp[] =
    "usage: xbmtool show FILE... [options]\n"
    "\n"
    "Draws images (@READ@, told by content) with half\n"
    "blocks, two pixel rows per line, black pixels as ink. An image larger than\n"
    "the terminal is scaled down by a whole factor to fit its width and height;\n"
    "a cell is drawn as ink when it holds a line's worth of black, so thin lines\n"
    "stay. Several files are drawn one after another, each under its name.\n"
    "\n"
    "  --width COLS         columns to fit (default: $COLUMNS, else the\n"
    "                       terminal's, else 80)\n"
    "  --height LINES       lines to fit (default: $LINES, else the terminal's,\n"
    "                       else 24, less the line of the prompt)\n"
    "  --invert             draw the negative\n"
    "  --threshold N        gray and colour input: black below N percent\n"
    "                       luminance (default 50)\n"
    "  --dither             gray and colour input: Floyd-Steinberg dithering\n"
    "  --from FMT           read the files as @FROM@,\n"
    "                       whatever their content\n"
    "  --max-row-bytes N    refuse images whose row needs more than N bytes\n"
    "  --max-pixels N       PNG input: refuse images of more than N pixels\n"
    "                       (default 268435456)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 when every file is drawn, 1 when one is not, 2 for a usage\n"
    "error.\n";

// Bounds both --width and --height, which keeps the doubling of lines in showScale far from
// overflow.
const uint64_t kMaxCells = 100000;

// Options are checked before the module is loaded, so a usage error returns 2 without touching the
// module or a file. After that, a file that fails is reported and the loop goes on to the next
// one; a single failure is enough to make the result 1.
int run(const std::string &moduleOption, const Args &args) {
  if (args.positional.empty()) return usageError(kCmd, "show needs at least one FILE");
  // Zero columns or lines means the option was not given, which is why the options themselves
  // start at 1. The terminal's size fills them in further down.
  uint64_t columns = 0, lines = 0, threshold = 50;
  if (const std::string *w = args.value("--width"); w && !parseNumber(*w, 1, kMaxCells, columns))
    return usageError(kCmd,
                      "--width must be a number of columns from 1 to " + std::to_string(kMaxCells));
  if (const std::string *h = args.value("--height"); h && !parseNumber(*h, 1, kMaxCells, lines))
    return usageError(kCmd,
                      "--height must be a number of lines from 1 to " + std::to_string(kMaxCells));
  if (const std::string *t = args.value("--threshold"); t && !parseNumber(*t, 0, 100, threshold))
    return usageError(kCmd, "--threshold must be a whole percentage from 0 to 100");
  ImageLimits limits;
  if (!maxRowBytesOf(args, limits.maxRowBytes))
    return usageError(kCmd, "--max-row-bytes must be a positive number");
  if (!maxPixelsOf(args, limits.maxPixels))
    return usageError(kCmd, "--max-pixels must be a positive number");
  InputChoice input;
  input.limits = limits;
  // One call sets both the format and the netpbm kind. Without --from the format stays Unknown,
  // and openInput then goes by content.
  if (const std::string *f = args.value("--from");
      f && (input.from = inputFormatNamed(*f, &input.netpbmKind)) == Format::Unknown)
    return usageError(kCmd, "--from must be " + formatNames(false));
  input.tone.thresholdPercent = static_cast<int>(threshold);
  input.tone.dither = args.has("--dither");
  // openInput passes this on to the PNG and netpbm readers when it opens them, and the
  // nextLuminance loop below depends on it.
  input.tone.luminance = true;  // gray and colour cells are averaged before they are toned
  // Half blocks need a terminal that takes UTF-8; others get ASCII.
  // The readers' character classes stay those of the C locale.
  setlocale(LC_CTYPE, "");
  // A program starts in the C locale, so CODESET describes the user's terminal only between the
  // two setlocale calls. Asked outside them, it would choose ASCII everywhere.
  const bool ascii = strcmp(nl_langinfo(CODESET), "UTF-8") != 0;
  setlocale(LC_CTYPE, "C");
  bool named = args.positional.size() > 1;
  if (!columns) columns = static_cast<uint64_t>(terminalColumns());
  if (!lines) {
    // The prompt keeps a line, and so does the name above each image.
    int64_t free = static_cast<int64_t>(terminalLines()) - 1 - (named ? 1 : 0);
    // With 24 lines, one file gets 23 and several get 22 each. The subtraction is signed because a
    // terminal of one line gives -1 when files are named; the image still gets one line.
    lines = static_cast<uint64_t>(free > 1 ? free : 1);
  }
  Module module;
  if (!loadModuleOrReport(moduleOption, module)) return 1;
  bool allGood = true;
  planStreamUses(args.positional);
  for (size_t i = 0; i < args.positional.size(); i++) {
    const std::string &file = args.positional[i];
    InputUse use(file);  // outlives the image and its reader
    InputImage image;
    Problem problem;
    bool ok = openInput(module, use, input, image, problem);
    if (ok) {
      // openInput has already refused sizes that are not positive, so the scale is computed from a
      // real width and height.
      int64_t scale = showScale(image.width, image.height, static_cast<int64_t>(columns),
                                static_cast<int64_t>(lines));
      if (named) {
        // A blank line separates an image from the one before it. A 640 x 480 image fitted to 80
        // columns and 22 lines is headed "b.png: 640 x 480, 1/11 scale".
        std::string head = i ? "\n" : "";
        head += printableName(file) + ": " + std::to_string(image.width) + " x " +
                std::to_string(image.height) +
                (scale > 1 ? ", 1/" + std::to_string(scale) + " scale" : "");
        printf("%s\n", head.c_str());
      }
      // Each image needs its own sink, because the row count and the choice between bits and
      // luminance carry over from row to row and are not reset by finish.
      ShowSink sink(stdout, image.width, image.height, scale, ascii, input.tone);
      const bool invert = args.has("--invert");
      // XBM has no source and PBM has one but holds only bits; both go through readImage, which
      // inverts the rows and calls finish itself. The other branch has to do both here, since it
      // feeds luminanceRow instead of row.
      if (image.oneBit || !image.source) {
        ok = readImage(module, image, invert, sink, problem);
      } else {
        std::vector<uint8_t> luma(static_cast<size_t>(image.width));
        // Stops at the first row that cannot be read. Lines already drawn stay on the terminal,
        // and finish is skipped.
        for (int32_t y = 0; ok && y < image.height; y++) {
          ok = image.source->nextLuminance(luma.data(), problem);
          // The negative is taken before cells are averaged and toned, so the threshold applies to
          // the inverted image: a luminance of 200 becomes 55 and is black at the default 50
          // percent.
          if (invert)
            for (uint8_t &v : luma) v = static_cast<uint8_t>(255 - v);
          if (ok) sink.luminanceRow(luma.data());
        }
        ok = ok && sink.finish(problem);
      }
    }
    // After a failed read finish has not run, so this flush brings out the lines drawn so far
    // before the problem is reported.
    fflush(stdout);
    if (!ok) {
      allGood = false;
      report(problem);
    }
  }
  return allGood ? 0 : 1;
}

}  // namespace

// The last field is true for options that carry a value and false for the two switches, --invert
// and --dither. The names must match the strings that run looks up.
const Command kShowCommand = {kCmd,
                              kHelp,
                              {{"--invert", 0, false},
                               {"--width", 0, true},
                               {"--height", 0, true},
                               {"--threshold", 0, true},
                               {"--dither", 0, false},
                               {"--from", 0, true},
                               {"--max-row-bytes", 0, true},
                               {"--max-pixels", 0, true}},
                              run};

}  // namespace xbmtool
