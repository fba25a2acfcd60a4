// The commands of xbmtool, one file each, and what they share.
#ifndef XBMTOOL_COMMANDS_H
#define XBMTOOL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "module.h"
#include "options.h"

namespace xbmtool {

// A command: its help text (the one place its options are described; the
// manual page is made from it), the options it takes besides -h/--help and
// --module, and what runs it. run answers the exit status.
struct Command {
  const char *name;
  const char *help;
  std::vector<OptionInfo> options;
  int (*run)(const std::string &moduleOption, const Args &args);
};

extern const Command kInfoCommand;
extern const Command kConvertCommand;
extern const Command kShowCommand;

// Loads the module; on failure prints why and answers false.
bool loadModuleOrReport(const std::string &option, Module &module);

// --max-row-bytes, or its default; false when the value is no positive number.
bool maxRowBytesOf(const Args &args, uint64_t &limit);
// --max-pixels, or its default.
bool maxPixelsOf(const Args &args, uint64_t &limit);

}  // namespace xbmtool

#endif
