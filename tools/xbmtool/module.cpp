#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "imgkernel/imgkernel.h"

namespace xbmtool {

namespace {

const char kModuleFile[] = "libxbmfilter.so";

std::string executableDir() {
  // The installed tool names the kernel library by its path from the
  // executable's folder, which the loader has found already: the name it
  // loaded, less what follows the folder, is the folder, without a second
  // look at /proc. The build-tree tool names it by an absolute path, which
  // never ends so.
  static const char kFromOrigin[] = "/" XBMTOOL_LIBDIR_FROM_BINDIR "/" XBMTOOL_KERNEL_FILE;
  Dl_info kernel{};
  if (dladdr(reinterpret_cast<void *>(&kernOpen), &kernel) && kernel.dli_fname) {
    std::string name = kernel.dli_fname;
    size_t suffix = sizeof kFromOrigin - 1;
    if (name.size() > suffix && name[0] == '/' &&
        name.compare(name.size() - suffix, suffix, kFromOrigin) == 0)
      return name.substr(0, name.size() - suffix);
  }
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool open(const std::string &path, Module &module, std::string &error) {
  // Lazily bound: a run calls a few of the routines the module imports, and
  // binds only those. Its data references are still bound here, and the
  // kernel library and libc that meet its imports are loaded already.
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
