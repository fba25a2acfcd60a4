// The build-tree tool run in a folder that holds libraries named like each
// of its dependencies (and the module's): it loads its own and none of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tool_support.h"

using namespace tooltest;

namespace {

// The names the loader looks for on behalf of `elf`, as ldd resolves them.
std::set<std::string> neededNames(const std::string &elf) {
  std::set<std::string> names;
  RunResult r = run("ldd", {elf});
  size_t from = 0;
  for (size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1) {
    std::string line = r.out.substr(from, end - from);
    size_t start = line.find_first_not_of(" \t");
    size_t arrow = line.find(" => ");
    if (start == std::string::npos || arrow == std::string::npos) continue;
    names.insert(line.substr(start, arrow - start));
  }
  return names;
}

TEST(Loader, TakesNoLibraryFromTheCurrentFolder) {
  if (!toolBuilt()) GTEST_SKIP() << "xbmtool is not built";
  if (!haveProgram("ldd")) GTEST_SKIP() << "ldd is not installed";
  std::set<std::string> names = neededNames(toolPath());
  std::set<std::string> module = neededNames(XBM_MODULE_PATH);
  names.insert(module.begin(), module.end());
  // Loaded at run time when needed, or linked in some builds only.
  for (const char *name : {"libpng16.so.16", "libz.so.1", "libstdc++.so.6", "libgcc_s.so.1",
                           "libm.so.6", "libxbmfilter.so"})
    names.insert(name);
  ASSERT_TRUE(names.count("libimgkernel.so")) << "ldd found no dependencies";
  TempDir dir;
  for (const std::string &name : names)
    std::filesystem::copy_file(PLANTED_LIBRARY_PATH, dir / name);
  spit(dir / "icon.xbm", slurp(std::string(XBM_EXAMPLES) + "/smiley.xbm"));
  // Each command loads what it needs: the module, libpng.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"info", "icon.xbm"},
        std::vector<std::string>{"convert", "icon.xbm", "icon.png"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = runTool(args, dir.path);
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_FALSE(std::filesystem::exists(dir / "planted-library-loaded"));
    std::filesystem::remove(dir / "planted-library-loaded");
  }
}

}  // namespace
