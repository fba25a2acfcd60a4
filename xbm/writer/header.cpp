// The opening text of a saved file: width line, height line, array opening.
#include <stdio.h>
#include <string.h>

#include "context/io.h"
#include "kernel/kernel.h"
#include "xbm/writer/writer.h"

namespace {

// The array opening around the identifier: with the identifier at its limit
// the opening is the longest line the reader takes whole.
constexpr char kOpeningHead[] = "static unsigned char ";
constexpr char kOpeningTail[] = "_bits[] = { ";
static_assert(sizeof kOpeningHead - 1 + XBM_IDENT_MAX + sizeof kOpeningTail - 1 == XBM_LINE_MAX,
              "the identifier limit follows from the reader's line limit");
// Three lines, none longer than the opening: the header fits the staging
// buffer, so snprintf never cuts it.
static_assert(3 * (XBM_LINE_MAX + 1) <= XBM_STAGE_SIZE,
              "the staging buffer holds the whole header");

}  // namespace

// The whole header goes to the stream in one write from the file's start. The
// array opening ends in "{ " with no line end: each row starts its own line.
FltStatus xbmWriteHeader(StreamHandle handle, const XbmWriteHeader *header) {
  char *buffer = static_cast<char *>(kernAlloc(XBM_STAGE_SIZE));
  if (!buffer) return FLT_NO_BUFFER;

  FltStatus status = FLT_SEEK_FAILED;
  if (ioSeek(handle, 0, FLT_SEEK_SET) >= 0) {
    int name = static_cast<int>(strnlen(header->name, XBM_IDENT_MAX));
    int length = snprintf(buffer, XBM_STAGE_SIZE,
                          "#define %.*s_width %d \n"
                          "#define %.*s_height %d \n"
                          "%s%.*s%s",
                          name, header->name, header->width, name, header->name, header->height,
                          kOpeningHead, name, header->name, kOpeningTail);
    status = ioWrite(handle, buffer, length) == length ? FLT_SUCCESS : FLT_WRITE_FAILED;
  }
  kernFree(buffer);
  return status;
}
