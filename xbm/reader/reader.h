// reader.h -- reading XBM text: the line reader, the integer parser, the
// header parser, the format probe, the row decoder and the info and load
// drivers behind fltInfo and fltLoad.
#ifndef XBM_READER_H
#define XBM_READER_H

#include <stddef.h>
#include <stdint.h>

#include "filter/xbmfilter.h"
#include "xbm/rows.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the header parser delivers.
typedef struct XbmHeader {
  char *name;            // the image name while parsing; null on every return
  int32_t width;         // last "_width" define before the bits line
  int32_t height;        // last "_height" define before the bits line
  uint8_t charElements;  // 1: 8-bit elements ("char"); 0: 16-bit ("short")
  int32_t dataOffset;    // file position of the first character after the brace
} XbmHeader;

// The line reader (testing.h) for a caller that reads line after line and moves the stream
// in between only through this call: *at holds where the stream stands (-1
// when not known) and receives where the next line begins. A position query
// that answers anything else gives -4: the stream does not say where it is,
// and a reader going by it might never reach the end of the text.
FltStatus xbmReadLineAt(StreamHandle stream, char *buffer, int32_t size, int32_t *consumed,
                        int32_t *at);

// One chunk's scan for xbmReadLineWith: the n bytes read into bytes (room:
// the count the read asked for) become the text; 1 with its length and the
// bytes consumed beyond it (1, or 0 after a cut at a comma), or -37.
typedef FltStatus (*XbmLineScan)(unsigned char *bytes, int32_t n, int32_t room, int32_t *length,
                                 int32_t *skip, void *state);
// The general scan: byte by byte.
FltStatus xbmScanLine(unsigned char *bytes, int32_t n, int32_t room, int32_t *length, int32_t *skip,
                      void *state);
// The general scan resumed at byte from: the bytes before it are blanks and
// visible characters, content set when one of them is visible.
FltStatus xbmScanLineFrom(unsigned char *bytes, int32_t n, int32_t room, int32_t from, bool content,
                          int32_t *length, int32_t *skip);
// xbmReadLineAt with the scan given, for the module's own line buffers (size
// at least 2): no writable test, since nothing outside the module can reach
// them.
FltStatus xbmReadLineWith(StreamHandle stream, char *buffer, int32_t size, int32_t *consumed,
                          int32_t *at, XbmLineScan scan, void *state);

// The C conversion of a text to a signed 32-bit integer, base from the text
// (0x hexadecimal, 0 octal, else decimal), saturating. *end (when not null)
// receives where parsing stopped: text itself when no digit was taken.
int32_t xbmParseInt(const char *text, const char **end);

// Reads the defines and the bits declaration from the start of the file up
// to the opening brace; the stream is put back where it was found.
FltStatus xbmReadHeader(StreamHandle stream, XbmHeader *header);

// The probe's answers. Its success is the refusal: the text opens like a DXF
// file, which the info call turns away.
enum {
  XBM_PROBE_REFUSED = FLT_SUCCESS,  // opens like a DXF file
  XBM_PROBE_PASSED = FLT_NOT_XBM    // does not
};
// XBM_PROBE_REFUSED, XBM_PROBE_PASSED, or FLT_NO_MEMORY when no text buffer
// could be had.
FltStatus xbmProbe(StreamHandle stream);

// How the row decoder reads its texts: the general scan, one scalar pass
// per text that takes the usual 8-bit items while it looks for the line end,
// or one pass of vector compares per text with a vector unit.
enum {
  XBM_UNIT_GENERAL = 0,
  XBM_UNIT_SCALAR = 1,
  XBM_UNIT_SSE2 = 2,
  XBM_UNIT_AVX2 = 3,
  XBM_UNIT_AVX512 = 4,
};
typedef uint8_t XbmUnit;
// The unit for short lines and processors without the 64-byte unit. The
// scalar pass matches an item with 64-bit words, which a 32-bit build does
// in pairs of 32-bit operations: there the general scan reads the usual
// layouts faster (measured in the -m32 build and in the Windows DLL).
#if UINTPTR_MAX > 0xFFFFFFFFu
#  define XBM_UNIT_SHORT_LINES XBM_UNIT_SCALAR
#else
#  define XBM_UNIT_SHORT_LINES XBM_UNIT_GENERAL
#endif
// The unit xbmDecodeRow reads with: the widest where it beats the others,
// else XBM_UNIT_SHORT_LINES.
XbmUnit xbmBestUnit(void);
// Decodes the next row at the stream's position into row (first pixel in the
// most significant bit) with the unit in *unit, and leaves the stream right
// after the comma that follows the row's last element. Every unit gives the
// same statuses, rows and stream calls. After a short line (a text under 128
// bytes of the stream, not the end of a line cut before) a vector unit in
// *unit becomes XBM_UNIT_SHORT_LINES, which reads short lines faster: a
// caller that passes the same unit for every row of an image keeps to it.
FltStatus xbmDecodeRowWith(StreamHandle stream, const XbmHeader *header, uint8_t *row,
                           uint32_t rowBytes, uint8_t charElements, XbmUnit *unit);

// The token at text after any of the delimiters, its length in *length;
// null when the text holds none. Keeps no state between calls.
const char *xbmNextToken(const char *text, const char *delims, size_t *length);
// true when the token of length bytes is word, letters compared without
// regard to ASCII case when ignoreCase is set.
bool xbmTokenIs(const char *token, size_t length, const char *word, bool ignoreCase);

// The drivers; the request and the pointers in it are valid (the exports
// check them).
FltStatus xbmInfo(InfoRequest *request);
FltStatus xbmLoad(LoadRequest *request);

#ifdef __cplusplus
}
#endif

#endif  // XBM_READER_H
