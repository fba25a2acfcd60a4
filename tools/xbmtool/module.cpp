#include "module.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "outpath.h"

namespace xbmtool {

namespace {

const char kModuleFile[] = "libxbmfilter.so";

std::string executableDir() {
  // The path the program was started by, with its links resolved: a few
  // lstat calls, where /proc/self/exe, the kernel's own answer, is a walk
  // of /proc (dear here). That remains when the path no longer resolves.
  char buffer[PATH_MAX];
  if (const char *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN)))
    if (realpath(started, buffer)) return shownFolder(folderOf(buffer));
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return shownFolder(folderOf(std::string(buffer, static_cast<size_t>(n))));
}

bool open(const std::string &path, Module &module, std::string &error) {
  // Bound as the module asks: ours binds its imports as it is loaded, which
  // the loader does whatever the flag says. The kernel (this program) and
  // libc that meet them are loaded already.
  void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    error = dlerror();
    return false;
  }
  module.entries.info = reinterpret_cast<FltInfoEntry>(dlsym(handle, "fltInfo"));
  module.entries.load = reinterpret_cast<FltLoadEntry>(dlsym(handle, "fltLoad"));
  module.entries.save = reinterpret_cast<FltSaveEntry>(dlsym(handle, "fltSave"));
  const char *missing = !module.entries.info   ? "fltInfo"
                        : !module.entries.load ? "fltLoad"
                        : !module.entries.save ? "fltSave"
                                               : nullptr;
  if (missing) {
    error = path + " does not export " + missing;
    dlclose(handle);
    return false;
  }
  // The module stays loaded until the process ends, as in a toolkit.
  module.path = path;
  return true;
}

}  // namespace

bool loadModule(const std::string &option, Module &module, std::string &error) {
  const char *fromEnv = std::getenv("XBMTOOL_MODULE");
  std::string chosen = !option.empty() ? option : (fromEnv && *fromEnv ? fromEnv : "");
  if (!chosen.empty()) {
    if (open(chosen, module, error)) return true;
    error = "cannot load the XBM module: " + error;
    return false;
  }
  std::string dir = executableDir();
  std::vector<std::string> candidates = {dir + "/" + kModuleFile,
                                         dir + "/" XBMTOOL_LIBDIR_FROM_BINDIR "/" + kModuleFile,
                                         dir + "/../lib/" + kModuleFile};
  for (const std::string &candidate : candidates) {
    if (access(candidate.c_str(), F_OK) == 0) {
      if (open(candidate, module, error)) return true;
      error = "cannot load the XBM module: " + error;
      return false;
    }
  }
  error = "cannot find the XBM module " + std::string(kModuleFile) + " beside " + dir +
          " (give it with --module PATH or XBMTOOL_MODULE)";
  return false;
}

}  // namespace xbmtool
