// xbmtool info: what the module reports about XBM files.
#include <cstdio>

#include "commands.h"
#include "input.h"
#include "json.h"
#include "report.h"
#include "requests.h"
#include "stdstreams.h"

namespace xbmtool {

namespace {

const char kHelp[] =
    "usage: xbmtool info [--json] FILE...\n"
    "\n"
    "Prints \"FILE: W x H, 1 bit per pixel, N bytes\" for each XBM file, N being the\n"
    "size with rows padded to 4 bytes, and \", hot spot X,Y\" when the file defines\n"
    "both NAME_x_hot and NAME_y_hot. Sizes are shown as the file gives them.\n"
    "\n"
    "  --json       one JSON object per line: file, status, and on success width,\n"
    "               height, bitsPerPixel, imageSize, identifier (the name before\n"
    "               _bits), fileBytes, and xHot and yHot when the file declares a\n"
    "               hot spot; on failure error\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 when every file is XBM, 1 otherwise, 2 for a usage error.\n";

// A file that fails does not end the run: the rest are still handled, and the exit status becomes
// 1.
int run(const std::string &moduleOption, const Args &args) {
  if (args.positional.empty()) return usageError("info", "info needs at least one FILE");
  Module module;
  if (!loadModuleOrReport(moduleOption, module)) return 1;
  bool json = args.has("--json");
  bool allGood = true;
  // Must come before the first input is opened, because a stream's entry copies its planned count
  // when it is created. With "-" named twice the count is 2, so the input is held in memory and
  // the second use can read it from the start too.
  planStreamUses(args.positional);
  for (const std::string &file : args.positional) {
    HostInfo info{};
    Problem problem;
    // Lives for one pass of the loop. Its destructor gives up one planned use of a stream, and the
    // last one releases the held input.
    InputUse use(file);
    bool ok = requestInfo(module, use, info, problem);
    HeaderFacts header;
    // The header is scanned only after the module accepted the file, so `problem` keeps the words
    // of the first step that failed.
    ok = ok && scanHeader(use, header, problem);
    if (!ok) {
      allGood = false;
      report(problem);
    }
    std::string hot =
        header.hasHotSpot ? std::to_string(header.xHot) + "," + std::to_string(header.yHot) : "";
    // With --json a failed file still gets its line on standard output, besides the report above;
    // without it, nothing is printed here for that file.
    if (json) {
      std::string line = "{\"file\":" + jsonString(file) +
                         ",\"status\":" + std::to_string(ok ? 1 : problem.status);
      if (ok) {
        line += ",\"width\":" + std::to_string(info.width) +
                ",\"height\":" + std::to_string(info.height) +
                ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
                ",\"imageSize\":" + std::to_string(info.imageSize) +
                ",\"identifier\":" + jsonString(header.identifier) +
                ",\"fileBytes\":" + std::to_string(header.fileBytes);
        if (header.hasHotSpot)
          line += ",\"xHot\":" + std::to_string(header.xHot) +
                  ",\"yHot\":" + std::to_string(header.yHot);
      } else {
        line += ",\"error\":" + jsonString(problem.what);
      }
      // The closing brace is added here for both branches, so neither may close the object itself.
      printf("%s}\n", line.c_str());
    } else if (ok) {
      printf("%s: %d x %d, %d bit%s per pixel, %u bytes%s\n", printableName(file).c_str(),
             info.width, info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s",
             info.imageSize, hot.empty() ? "" : (", hot spot " + hot).c_str());
    }
  }
  fflush(stdout);
  return allGood ? 0 : 1;
}

}  // namespace

const Command kInfoCommand = {"info", kHelp, {{"--json", 0, false}}, run};

}  // namespace xbmtool
