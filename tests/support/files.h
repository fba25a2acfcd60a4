// Whole files and fresh folders for tests, with nothing of the module in
// them, so that tests which only run programs can share them too.
#ifndef XBM_TEST_FILES_H
#define XBM_TEST_FILES_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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

// A fresh folder named prefix-XXXXXX under $TMPDIR (or /tmp); "/tmp" itself
// when none can be made.
inline std::string makeTempDir(const std::string &prefix) {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? buf.data() : "/tmp";
}

}  // namespace xbmtest

#endif
