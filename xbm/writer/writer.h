// writer.h -- writing XBM text: the identifier from the file name, the
// header, the rows, and the save driver behind fltSave.
#ifndef XBM_WRITER_H
#define XBM_WRITER_H

#include "filter/xbmfilter.h"
#include "xbm/rows.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  XBM_NAME_AREA = 260,  // the driver's name area, terminator included
  XBM_IDENT_MAX = FLT_IDENTIFIER_MAX,
  XBM_STAGE_SIZE = 1024  // staging buffer of the header and of each row (header.cpp ties it)
};

// What the save driver hands to the header and row writers.
typedef struct XbmWriteHeader {
  const char *name;  // the identifier that prefixes every name in the file
  int32_t width;
  int32_t height;
  int32_t invert;  // non-zero: every output byte is complemented
} XbmWriteHeader;

// Writes the identifier for fileName into area: the base name (what follows
// the last '/' or '\') with every byte other than A-Z, a-z, 0-9 and '_'
// replaced by '_', and 'x' put in front when it begins with a digit; at most
// XBM_IDENT_MAX bytes in all. Any base name gives a C identifier.
void xbmMakeName(const char *fileName, char area[XBM_NAME_AREA]);

// Puts the width line, the height line and the array opening on the stream
// from its start, in one write. 1, or FLT_NO_BUFFER (nothing done),
// FLT_SEEK_FAILED (nothing written), FLT_WRITE_FAILED (the stream took less
// than offered). The stream stays open. An identifier longer than
// XBM_IDENT_MAX is written cut to that length.
FltStatus xbmWriteHeader(StreamHandle handle, const XbmWriteHeader *header);

// Writes one row of (width + 7) / 8 host bytes (first pixel in bit 7) as
// items " 0xNN ," on a line of its own; with final set, the last comma gives
// way to the array's closing. length is what the row holds; more than needed
// is fine. 1, or FLT_NO_BUFFER, FLT_BAD_BUFFER (row too short, nothing
// written), FLT_WRITE_FAILED (the stream took less than offered).
FltStatus xbmWriteRow(StreamHandle handle, const XbmWriteHeader *header, const uint8_t *row,
                      uint32_t length, bool final);

// The save behind fltSave; the request and its image and routines are not null.
FltStatus xbmSave(SaveRequest *request);

#ifdef __cplusplus
}
#endif

#endif  // XBM_WRITER_H
