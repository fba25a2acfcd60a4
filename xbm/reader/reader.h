/*
** reader.h -- reading XBM text: the line reader, the integer parser, the
** header parser, the format probe, the row decoder and the info and load
** drivers behind fltInfo and fltLoad.
*/
#ifndef XBM_READER_H
#define XBM_READER_H

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { XBM_LINE_SIZE = 256 };  /* the line buffer both callers of xbmReadLine pass */

/* What the header parser delivers. */
typedef struct XbmHeader {
  char *name;                  /* the image name while parsing; null on every return */
  int32_t width;               /* last "_width" define before the bits line */
  int32_t height;              /* last "_height" define before the bits line */
  uint8_t charElements;        /* 1: 8-bit elements ("char"); 0: 16-bit ("short") */
  int32_t dataOffset;          /* file position of the first character after the brace */
} XbmHeader;

/*
** Reads one line of at most size - 1 bytes at the stream's position into
** buffer as a zero-terminated printable text. On 1, *consumed (when not null)
** receives how many bytes of the stream the call moved past: the stream now
** stands at the text's start plus *consumed. That is the text length plus one
** when the text ended at a line end or a short read, and the text length when
** an over-long text was cut after its last comma.
*/
int32_t xbmReadLine(StreamHandle stream, char *buffer, int32_t size, int32_t *consumed);

/* The C conversion of a text to a signed 32-bit integer, base from the text. */
int32_t xbmParseInt(const char *text, const char **end);

int32_t xbmReadHeader(StreamHandle stream, XbmHeader *header);

/* 1 when the text opens like a DXF file (refused), -9 when it does not, -1
** when no text buffer could be had. */
int32_t xbmProbe(StreamHandle stream);

int32_t xbmDecodeRow(StreamHandle stream, const XbmHeader *header, uint8_t *row,
                     uint32_t rowBytes, uint8_t charElements);

int32_t xbmInfo(InfoRequest *request);
int32_t xbmLoad(LoadRequest *request);

#ifdef __cplusplus
}
#endif

#endif /* XBM_READER_H */
