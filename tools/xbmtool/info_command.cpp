// xbmtool info: what the module reports about XBM files.
#include <cstdio>

#include "commands.h"
#include "input.h"
#include "json.h"
#include "report.h"
#include "stdstreams.h"
#include "xbmhost.h"

namespace xbmtool {

namespace {

const char kHelp[] =
    "usage: xbmtool info [--json] FILE...\n"
    "\n"
    "Prints \"FILE: W x H, 1 bit per pixel, N bytes\" for each XBM file, N being the\n"
    "size with rows padded to 4 bytes. Sizes are shown as the file gives them.\n"
    "\n"
    "  --json       one JSON object per line: file, status, and on success width,\n"
    "               height, bitsPerPixel, imageSize; on failure error\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 when every file is XBM, 1 otherwise, 2 for a usage error.\n";

int run(const std::string &moduleOption, const Args &args) {
  if (args.positional.empty()) return usageError("info", "info needs at least one FILE");
  Module module;
  if (!loadModuleOrReport(moduleOption, module)) return 1;
  bool json = args.has("--json");
  bool allGood = true;
  planStreamUses(args.positional);
  for (const std::string &file : args.positional) {
    XbmInfo info;
    Problem problem;
    StreamUse use(file);
    bool ok = xbmInfo(module, file, info, problem);
    if (!ok) {
      allGood = false;
      report(problem);
    }
    if (json) {
      std::string line = "{\"file\":" + jsonString(file) +
                         ",\"status\":" + std::to_string(ok ? 1 : problem.status);
      if (ok)
        line += ",\"width\":" + std::to_string(info.width) +
                ",\"height\":" + std::to_string(info.height) +
                ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
                ",\"imageSize\":" + std::to_string(info.imageSize);
      else
        line += ",\"error\":" + jsonString(problem.what);
      printf("%s}\n", line.c_str());
    } else if (ok) {
      printf("%s: %d x %d, %d bit%s per pixel, %u bytes\n", printableName(file).c_str(), info.width,
             info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s", info.imageSize);
    }
  }
  fflush(stdout);
  return allGood ? 0 : 1;
}

}  // namespace

const Command kInfoCommand = {"info", kHelp, {{"--json", 0, false}}, run};

}  // namespace xbmtool
