/*
 * Turns PBM input into packed rows, a set bit being black, and writes such rows back as raw PBM.
 * The reader's open must succeed before next, since it leaves the stream at the first pixel and
 * sets the width that sizes each row. Both header numbers go through the shared netpbm parser. The
 * writer sends its header on construction and reports a failed write from the next row or finish.
 */
#include "pbm.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "input.h"

namespace xbmtool {

PbmReader::~PbmReader() {
  if (file_) fclose(file_);
}

bool PbmReader::fail(Problem &problem, const std::string &what) {
  return toolFailure(problem, path_, what);
}

// Skips white space and comments ("#" to the end of the line); answers the
// next byte without taking it, or EOF.
int netpbmSkipSpace(FILE *file) {
  for (;;) {
    int c = getc_unlocked(file);
    if (c == '#') {
      do c = getc_unlocked(file);
      while (c != '\n' && c != '\r' && c != EOF);
      continue;
    }
    if (c == EOF || !isspace(c)) {
      // Pushed back so that the caller reads it again, as a number's first digit or a pixel.
      if (c != EOF) ungetc(c, file);
      return c;
    }
  }
}

bool netpbmReadNumber(FILE *file, const char *format, const char *what, int64_t high,
                      int64_t &value, std::string &error) {
  const std::string malformed = std::string("malformed ") + format + ": ";
  int c = netpbmSkipSpace(file);
  if (c == EOF) {
    error = malformed + "the header ends before the " + what;
    return false;
  }
  if (!isdigit(c)) {
    error = malformed + "the " + what + " is not a number";
    return false;
  }
  int64_t n = 0;
  while ((c = getc_unlocked(file)) != EOF && isdigit(c)) {
    n = n * 10 + (c - '0');
    // Tested after each digit, so n cannot overflow: with INT32_MAX as the limit, 2147483648 is
    // refused at its tenth digit.
    if (n > high) {
      error = malformed + "the " + what + " is too large";
      return false;
    }
  }
  // The single white-space byte after the last number ends the header of a
  // raw image; it is taken here. A comment may stand before it.
  if (c == '#') {
    // The comment's line end is left in c and serves as the closing white-space byte.
    do c = getc_unlocked(file);
    while (c != '\n' && c != '\r' && c != EOF);
  }
  // The end of the file may also close a number; a missing image then shows when the first row is
  // read.
  if (c != EOF && !isspace(c)) {
    error = malformed + "the " + what + " is not a number";
    return false;
  }
  value = n;
  return true;
}

bool PbmReader::readNumber(const char *what, int32_t &value, Problem &problem) {
  int64_t n;
  std::string error;
  if (!netpbmReadNumber(file_, "PBM", what, INT32_MAX, n, error)) return fail(problem, error);
  value = static_cast<int32_t>(n);
  return true;
}

bool PbmReader::open(const InputUse &use, Problem &problem) {
  path_ = inputName(use.path());
  file_ = openInputStream(use, problem);
  if (!file_) return false;
  // Must precede the first read from the stream.
  setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  int p = getc_unlocked(file_), kind = getc_unlocked(file_);
  if (p != 'P' || (kind != '1' && kind != '4'))
    return fail(problem, "not a PBM image (it does not start with P1 or P4)");
  plain_ = kind == '1';
  if (!readNumber("width", width, problem) || !readNumber("height", height, problem)) return false;
  return true;
}

bool PbmReader::next(uint8_t *bits, Problem &problem) {
  size_t bytes = rowBytesFor(width);
  if (!plain_) {
    if (fread(bits, 1, bytes, file_) != bytes)
      return fail(problem, ferror(file_)
                               ? std::string("the file cannot be read: ") + strerror(errno)
                               : "the PBM data ends before the image is complete");
  } else {
    // The loop only sets bits for black pixels, so the row has to start cleared.
    memset(bits, 0, bytes);
    for (int32_t x = 0; x < width; x++) {
      // Skipping before each pixel lets "0101" and "0 1 0 1" read alike.
      int c = netpbmSkipSpace(file_);
      if (c == EOF) return fail(problem, "the PBM data ends before the image is complete");
      getc_unlocked(file_);
      if (c != '0' && c != '1') return fail(problem, "malformed PBM: a pixel is neither 0 nor 1");
      // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
      if (c == '1') bits[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
  }
  // A raw row may carry stray bits beyond the width in its last byte.
  clearPadding(bits, width);
  return true;
}

PbmWriter::PbmWriter(OutputFile &out, int32_t width, int32_t height)
    : out_(out), rowBytes_(rowBytesFor(width)) {
  // Not through printf, whose code would be paged in for this line alone.
  const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  // The result is not needed here: the file keeps its first error, which check reports later.
  out_.write(header.data(), header.size());
}

bool PbmWriter::check(Problem &problem) {
  if (!out_.error()) return true;
  problem.file = out_.target();
  problem.what = "cannot write the file: " + describeErrno(out_.error());
  return false;
}

bool PbmWriter::row(const uint8_t *bits, Problem &problem) {
  out_.write(bits, rowBytes_);
  return check(problem);
}

// Bytes may still sit in the file's buffer; only its commit flushes them and shows a late failure.
bool PbmWriter::finish(Problem &problem) { return check(problem); }

}  // namespace xbmtool
