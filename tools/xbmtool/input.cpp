#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "outfile.h"
#include "stdstreams.h"

namespace xbmtool {

namespace {

// A descriptor for reading the input, refused when it is a directory.
int openForReading(const std::string &path, Problem &problem) {
  problem.file = inputName(path);
  int fd;
  if (path == "-") {
    fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  } else {
    do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    problem.what = "the file cannot be opened: " + describeErrno(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    problem.what = "is a directory";
    return -1;
  }
  return fd;
}

}  // namespace

std::string inputName(const std::string &path) { return path == "-" ? kStandardInputName : path; }

std::string openablePath(const std::string &path) { return path == "-" ? "/proc/self/fd/0" : path; }

bool isStreamInput(const std::string &path) {
  struct stat st;
  if (stat(openablePath(path).c_str(), &st) != 0) return path == "-";
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

FILE *openInputStream(const std::string &path, Problem &problem) {
  int fd = openForReading(path, problem);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "rb");
  if (!file) {
    problem.what = "the file cannot be opened: " + describeErrno(errno);
    close(fd);
  }
  return file;
}

size_t InputBytes::copy(uint64_t offset, void *to, size_t count) const {
  uint8_t *out = static_cast<uint8_t *>(to);
  size_t done = 0;
  while (done < count && offset < size) {
    size_t within = static_cast<size_t>(offset % kBlock);
    size_t part =
        static_cast<size_t>(std::min<uint64_t>({count - done, kBlock - within, size - offset}));
    memcpy(out + done, blocks[static_cast<size_t>(offset / kBlock)].get() + within, part);
    done += part;
    offset += part;
  }
  return done;
}

bool readInputWhole(const std::string &path, uint64_t limit, InputBytes &bytes, Problem &problem) {
  int fd = openForReading(path, problem);
  if (fd < 0) return false;
  bool ok = true;
  try {
    for (;;) {
      size_t within = static_cast<size_t>(bytes.size % InputBytes::kBlock);
      if (within == 0) {
        if (bytes.size >= limit + 1) break;
        bytes.blocks.emplace_back(new uint8_t[InputBytes::kBlock]);
      }
      ssize_t n = read(fd, bytes.blocks.back().get() + within, InputBytes::kBlock - within);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem.what =
            errno == EISDIR ? "is a directory" : "the file cannot be read: " + describeErrno(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.size += static_cast<uint64_t>(n);
    }
  } catch (const std::bad_alloc &) {
    problem.what = "out of memory while reading the input into memory";
    ok = false;
  }
  close(fd);
  if (ok && bytes.size > limit) {
    problem.what =
        "XBM text that cannot be read by position (a pipe, FIFO or device) is held in memory, and "
        "this "
        "holds more than the limit of " +
        std::to_string(limit) + " bytes; give a regular file instead";
    ok = false;
  }
  return ok;
}

}  // namespace xbmtool
