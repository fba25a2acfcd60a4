// Finding and loading the XBM module at run time.
#ifndef XBMTOOL_MODULE_H
#define XBMTOOL_MODULE_H

#include <string>

#include "tools/hostlib/xbmhost.h"

namespace xbmtool {

struct Module {
  HostModule entries{};  // as the shared host library takes them
  std::string path;
};

// Loads the module from `option` (--module), else $XBMTOOL_MODULE, else
// beside the executable (its own folder, then the library folder of an
// install). On failure `error` says why.
bool loadModule(const std::string &option, Module &module, std::string &error);

}  // namespace xbmtool

#endif
