/*
 * Finds where an output name leads by testing its text and following links with lstat and
 * readlink. Each name along the chain is tried as a descriptor of the tool first, then as a file.
 */
#include "outpath.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace xbmtool {

namespace {

// A name for a descriptor the tool was given ("-", /dev/stdout, /dev/fd/N,
// /proc/self/fd/N), else -1.
int givenDescriptor(const std::string &target) {
  if (target == "-" || target == "/dev/stdout") return STDOUT_FILENO;
  if (target == "/dev/stdin") return STDIN_FILENO;
  if (target == "/dev/stderr") return STDERR_FILENO;
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    std::string number =
        target.substr(0, prefix.size()) == prefix ? target.substr(prefix.size()) : "";
    // At most eight digits reach stoi, so the number fits an int.
    if (!number.empty() && number.size() < 9 &&
        number.find_first_not_of("0123456789") == std::string::npos)
      return std::stoi(number);
  }
  return -1;
}

}  // namespace

std::string folderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string shownFolder(const std::string &dir) {
  if (dir.empty()) return ".";
  return dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
}

bool followLinks(std::string &path, struct stat &st, bool &exists, int &given) {
  for (int hops = 0; hops <= 40; hops++) {
    // Comes before lstat because on Linux /dev/stdout is itself a symbolic link, which would
    // otherwise be followed. st and exists stay unset here.
    if ((given = givenDescriptor(path)) >= 0) return true;
    if (lstat(path.c_str(), &st) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) return true;
    // The spare byte exposes a cut-off target: readlink then fills the whole buffer.
    std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= link.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string to(link.data(), static_cast<size_t>(n));
    // A relative target counts from the link's folder: "out/a" linking to "../b" becomes
    // "out/../b".
    path = to[0] == '/' ? to : folderOf(path) + to;
  }
  errno = ELOOP;
  return false;
}

}  // namespace xbmtool
