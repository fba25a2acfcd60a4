#include "stdstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace xbmtool {

const char kStandardInputName[] = "standard input";
const char kStandardOutputName[] = "standard output";

namespace {

// The first failure of a write to standard output: the stream keeps only
// the fact, and errno is long gone by the time the tool ends.
int outputError = 0;

ssize_t writeOutput(void *, const char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!outputError) outputError = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

void guardStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one. A path-only descriptor can
    // be neither read nor written.
    int stand = open("/dev/null", O_PATH);
    if (stand != fd && stand >= 0) close(stand);
  }
  // Standard output through a writer that remembers why a write failed;
  // buffered as the standard one is.
  cookie_io_functions_t io{};
  io.write = writeOutput;
  if (FILE *out = fopencookie(nullptr, "w", io)) {
    setvbuf(out, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = out;
  }
}

int finishStandardStreams(int status) {
  bool lost = fflush(stdout) != 0 || ferror(stdout);
  int error = outputError ? outputError : EIO;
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
