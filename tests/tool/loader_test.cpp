// Which libraries the tool loads, and from where: its own and none planted
// in the current folder; the module beside the executable however it was
// started; and no kernel library, since the tool carries the kernel.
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

// Started by a symbolic link in another folder, or by a relative path from
// a folder below, the tool still finds the module beside the executable
// the path leads to.
TEST(Loader, FindsTheModuleBesideTheExecutableItWasStartedBy) {
  if (!toolBuilt()) GTEST_SKIP() << "xbmtool is not built";
  TempDir dir;
  const std::string icon = std::string(XBM_EXAMPLES) + "/smiley.xbm";
  std::filesystem::create_symlink(toolPath(), dir / "linked-xbmtool");
  std::filesystem::create_directory(dir / "below");
  const std::string relative = std::filesystem::relative(toolPath(), dir / "below").string();
  for (const auto &[program, cwd] :
       {std::pair<std::string, std::string>{dir / "linked-xbmtool", ""},
        std::pair<std::string, std::string>{relative, dir / "below"}}) {
    SCOPED_TRACE(program);
    RunResult r = run(program, {"info", icon}, cwd);
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_NE(r.out.find("16 x 16"), std::string::npos) << outcome(r);
  }
}

// The module's need of the kernel library is met by the tool itself: a
// conversion maps no libimgkernel.so, so the module's kernel calls can only
// reach the kernel inside the tool.
TEST(Loader, TheToolIsTheModulesKernel) {
  if (!toolBuilt()) GTEST_SKIP() << "xbmtool is not built";
  TempDir dir;
  const std::string icon = std::string(XBM_EXAMPLES) + "/smiley.xbm";
  RunResult r = run(toolPath(), {"convert", icon, dir / "out.pbm"}, "", {"LD_DEBUG=files"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_NE(r.err.find("libxbmfilter.so"), std::string::npos) << "no loader trace: " << r.err;
  EXPECT_EQ(r.err.find("libimgkernel"), std::string::npos) << r.err;
}

}  // namespace
