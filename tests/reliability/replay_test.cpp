// Every input kept from fuzzing (tests/fixtures/crashers/TARGET), and every
// XBM file of the fixtures and examples, through the fuzz targets' checks:
// a fault once found stays fixed in every build, not only under clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  // Serves both as the folder name under crashers and as the test's name suffix, so it must be
  // unique and hold only letters, digits or underscores.
  const char *name;
  int (*run)(const uint8_t *, size_t);
  bool takesText;  // also fed the XBM files
};

std::vector<std::string> inputsFor(const Target &target) {
  std::vector<std::string> paths;
  const fs::path kept = fs::path(XBM_FIXTURES) / "crashers" / target.name;
  // A target without a folder simply adds nothing; iterating over a missing directory would throw.
  if (fs::is_directory(kept))
    for (const auto &entry : fs::directory_iterator(kept)) paths.push_back(entry.path().string());
  // The walk through the fixtures also enters crashers, so a kept input ending in .xbm is listed
  // twice for its own text target and reaches the other text targets too.
  if (target.takesText)
    for (const fs::path &dir : {fs::path(XBM_FIXTURES), fs::path(XBM_SOURCE_ROOT) / "examples"})
      if (fs::is_directory(dir))
        for (const auto &entry : fs::recursive_directory_iterator(dir))
          if (entry.is_regular_file() && entry.path().extension() == ".xbm")
            paths.push_back(entry.path().string());
  return paths;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, KeptInputsPassTheChecks) {
  // The failure is non-fatal and carries the check's own file and line, so only the trace below
  // tells which input caused it.
  xbmfuzz::setFailHook([](const char *what, const char *file, int line) {
    ADD_FAILURE_AT(file, line) << "check failed: " << what;
  });
  for (const std::string &path : inputsFor(GetParam())) {
    SCOPED_TRACE(path);
    const std::string bytes = xbmtest::readFile(path);
    // The return value is ignored: a failed check shows up through the hook.
    GetParam().run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  }
  xbmfuzz::setFailHook(nullptr);
}

// The first entry, for example, runs as Targets/FuzzReplay.KeptInputsPassTheChecks/infoLoad.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"infoLoad", xbmfuzz::infoLoad, true},
                                           Target{"save", xbmfuzz::save, false},
                                           Target{"readLine", xbmfuzz::readLine, true},
                                           Target{"parseInt", xbmfuzz::parseInt, false},
                                           Target{"kernelStreams", xbmfuzz::kernelStreams, false}),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
