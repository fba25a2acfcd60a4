#include "stdstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace xbmtool {

const char kStandardInputName[] = "standard input";
const char kStandardOutputName[] = "standard output";

void guardStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one. A path-only descriptor can
    // be neither read nor written.
    int stand = open("/dev/null", O_PATH);
    if (stand != fd && stand >= 0) close(stand);
  }
}

int finishStandardStreams(int status) {
  errno = 0;
  bool lost = fflush(stdout) != 0 || ferror(stdout);
  int error = errno ? errno : EIO;
  if (lost) {
    fprintf(stderr, "xbmtool: %s: cannot write: %s\n", kStandardOutputName, strerror(error));
    status = 1;
  }
  if (fflush(stderr) != 0 || ferror(stderr)) status = status ? status : 1;
  return status;
}

std::string printableName(const std::string &name) {
  std::string shown;
  for (unsigned char c : name) {
    if (c >= 0x20 && c != 0x7f) {
      shown += static_cast<char>(c);
      continue;
    }
    static const char hex[] = "0123456789abcdef";
    switch (c) {
      case '\n': shown += "\\n"; break;
      case '\t': shown += "\\t"; break;
      case '\r': shown += "\\r"; break;
      default:
        shown += "\\x";
        shown += hex[c >> 4];
        shown += hex[c & 15];
    }
  }
  return shown;
}

}  // namespace xbmtool
