/*
** writer.h -- writing XBM text: the identifier from the file name, the
** header, the rows, and the save driver behind fltSave.
*/
#ifndef XBM_WRITER_H
#define XBM_WRITER_H

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { XBM_NAME_AREA = 260 };

/* What the save driver hands to the header and row writers. */
typedef struct XbmWriteHeader {
  const char *name;            /* the identifier that prefixes every name in the file */
  int32_t width;
  int32_t height;
  int32_t invert;              /* non-zero: every output byte is complemented */
} XbmWriteHeader;

void xbmMakeName(const char *fileName, char area[XBM_NAME_AREA]);
int32_t xbmWriteHeader(StreamHandle handle, const XbmWriteHeader *header);
int32_t xbmWriteRow(StreamHandle handle, const XbmWriteHeader *header, const uint8_t *row,
                    uint32_t length, int32_t final);
int32_t xbmSave(SaveRequest *request);

#ifdef __cplusplus
}
#endif

#endif /* XBM_WRITER_H */
