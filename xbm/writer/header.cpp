// The opening text of a saved file: width line, height line, array opening.
#include <stdio.h>
#include <string.h>

#include "context/io.h"
#include "kernel/kernel.h"
#include "xbm/writer/writer.h"

// The whole header goes to the stream in one write from the file's start. The
// array opening ends in "{ " with no line end: each row starts its own line.
// With the identifier capped at XBM_IDENT_MAX the text stays far below the
// buffer's size (3 x 221 + 88 bytes at the most).
FltStatus xbmWriteHeader(StreamHandle handle, const XbmWriteHeader *header) {
  char *buffer = static_cast<char *>(kernAlloc(XBM_STAGE_SIZE));
  if (!buffer) return FLT_NO_BUFFER;

  FltStatus status = FLT_SEEK_FAILED;
  if (ioSeek(handle, 0, FLT_SEEK_SET) >= 0) {
    int name = static_cast<int>(strnlen(header->name, XBM_IDENT_MAX));
    int length = snprintf(buffer, XBM_STAGE_SIZE,
                          "#define %.*s_width %d \n"
                          "#define %.*s_height %d \n"
                          "static unsigned char %.*s_bits[] = { ",
                          name, header->name, header->width, name, header->name, header->height,
                          name, header->name);
    status = ioWrite(handle, buffer, length) == length ? FLT_SUCCESS : FLT_WRITE_FAILED;
  }
  kernFree(buffer);
  return status;
}
