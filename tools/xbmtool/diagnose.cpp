#include "diagnose.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/hostlib/xbmhost.h"

namespace xbmtool {

namespace {

bool isTextByte(uint8_t b) { return (b >= 32 && b <= 126) || b == '\t' || b == '\n' || b == '\r'; }

// The first byte outside printable text among those the latest read
// delivered, read again from the file: its value, or -1 when there is none.
int findBadByte(const std::string &path, const ReadWatch &watch, int64_t &offset) {
  // A count above the request is not trusted.
  int32_t count = watch.lastCount <= watch.lastAsked ? watch.lastCount : watch.lastAsked;
  if (count <= 0) return -1;
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  size_t got = 0;
  if (watch.memory) {
    got = watch.memory->copy(static_cast<uint64_t>(watch.lastStart), bytes.data(), bytes.size());
  } else {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return -1;
    got = fseeko(file, watch.lastStart, SEEK_SET) == 0 ? fread(bytes.data(), 1, bytes.size(), file)
                                                       : 0;
    fclose(file);
  }
  for (size_t i = 0; i < got; i++) {
    if (!isTextByte(bytes[i])) {
      offset = watch.lastStart + static_cast<int64_t>(i);
      return bytes[i];
    }
  }
  return -1;
}

// The words for a status the module or the host library answered, from the
// library's one table of them; null for any other value (a host routine's
// own answer, which stopped the call).
const char *knownStatusText(int32_t status) {
  return strcmp(hostStatusName(status), "HOST_UNKNOWN") == 0 ? nullptr : hostStatusText(status);
}

std::string printf1(const char *format, int value, long long offset) {
  char text[128];
  snprintf(text, sizeof text, format, value, offset);
  return text;
}

}  // namespace

void readFailure(const std::string &path, int32_t status, const ReadWatch &watch, bool header,
                 Problem &problem) {
  problem.file = inputName(path);
  problem.status = status;
  const std::string file = openablePath(path);
  struct stat st;
  if (status == FLT_SEEK_FAILED && !watch.memory && stat(file.c_str(), &st) == 0 &&
      st.st_size > INT32_MAX) {
    problem.what =
        "the file is larger than 2 GiB, and XBM text is read by positions that end at 2 GiB";
    return;
  }
  if (status == FLT_BAD_TEXT) {
    int64_t badOffset = 0;
    int badByte = watch.lastCount == 0 ? -1 : findBadByte(file, watch, badOffset);
    if (watch.lastCount == 0)
      problem.what = header ? "no XBM header before the text ends"
                            : "the text ends before the image is complete";
    else if (badByte >= 0)
      problem.what =
          printf1(header ? "not XBM text: byte 0x%02x at offset %lld is not printable text"
                         : "byte 0x%02x at offset %lld is not printable text",
                  badByte, static_cast<long long>(badOffset));
    else
      problem.what = "a line holds 255 characters without a comma";
    return;
  }
  if (status == FLT_READ_FAILED) {
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      problem.what = "is a directory";
      return;
    }
  }
  const char *text = knownStatusText(status);
  problem.what = text ? text : "the load was stopped";
}

bool saveFailure(int32_t status, OutputFile &out, Problem &problem) {
  problem.file = out.target();
  if (status != FLT_SUCCESS) {
    problem.status = status;
    // The X11 layout's stream answers the host library's own statuses too.
    const char *text = knownStatusText(status);
    problem.what = text ? text : "the save was stopped";
    if (out.error()) problem.what += ": " + describeErrno(out.error());
    return false;
  }
  // The module does not report failed writes of rows; the file does.
  if (out.error() || !out.flush()) {
    problem.what = "cannot write the file: " + describeErrno(out.error());
    return false;
  }
  return true;
}

}  // namespace xbmtool
