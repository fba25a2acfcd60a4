#include "stdstreams.h"

#include <fcntl.h>
#include <poll.h>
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
  // One call asks after all three: poll marks a descriptor that is not open.
  struct pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  bool polled = poll(standard, 3, 0) >= 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (polled ? !(standard[fd].revents & POLLNVAL) : fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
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

size_t utf8SequenceLength(const std::string &text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; k++)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  unsigned char d = static_cast<unsigned char>(text[i + 1]);
  if (length == 3 && ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0))) return 0;
  if (length == 4 && ((c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90))) return 0;
  return length;
}

namespace {

void appendEscape(std::string &shown, unsigned char c) {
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

// Escapes `text` up to `characters` characters; answers whether all fitted.
bool escapeInto(std::string &shown, const std::string &text, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); count++) {
    if (count == characters) return false;
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = utf8SequenceLength(text, i);
    // U+0080 to U+009F, the C1 controls, arrive as C2 80 to C2 9F.
    bool control = c < 0x20 || c == 0x7f || length == 0 ||
                   (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
    if (!control) {
      shown.append(text, i, length);
      i += length;
      continue;
    }
    for (size_t k = 0; k < (length ? length : 1); k++)
      appendEscape(shown, static_cast<unsigned char>(text[i + k]));
    i += length ? length : 1;
  }
  return true;
}

}  // namespace

std::string printableName(const std::string &name) {
  std::string shown;
  escapeInto(shown, name, name.size());
  return shown;
}

std::string printableFileText(const std::string &text) {
  std::string shown;
  if (!escapeInto(shown, text, 64)) shown += "...";
  return shown;
}

}  // namespace xbmtool
