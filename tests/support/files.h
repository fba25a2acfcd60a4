// Whole files and fresh folders for tests, with nothing of the module in
// them, so that tests which only run programs can share them too.
#ifndef XBM_TEST_FILES_H
#define XBM_TEST_FILES_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <process.h>

#  include <filesystem>
#  include <system_error>
#else
#  include <unistd.h>
#endif

namespace xbmtest {

// The whole of a file, empty when it cannot be read.
inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file at `path` with `contents`.
inline void writeFile(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

#if defined(_WIN32)
// A fresh folder named prefix-PID-N in the system's temporary folder; that
// folder itself when none can be made.
inline std::string makeTempDir(const std::string &prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  static int made = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    const std::filesystem::path dir =
        base / (prefix + "-" + std::to_string(_getpid()) + "-" + std::to_string(made++));
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  return base.string();
}
#else
// A fresh folder named prefix-XXXXXX under $TMPDIR (or /tmp); "/tmp" itself
// when none can be made.
inline std::string makeTempDir(const std::string &prefix) {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? buf.data() : "/tmp";
}
#endif

}  // namespace xbmtest

#endif
