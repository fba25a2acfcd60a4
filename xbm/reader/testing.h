// testing.h -- the reader's operations that only tests, fuzzers and
// benchmarks call: no file of the module includes it but the ones that define
// them (line.cpp, decode.cpp, text.cpp).
#ifndef XBM_READER_TESTING_H
#define XBM_READER_TESTING_H

#include "xbm/reader/reader.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads one line of at most size - 1 bytes at the stream's position into
// buffer as a zero-terminated printable text. On 1, *consumed (when not null)
// receives how many bytes of the stream the call moved past: the stream now
// stands at the text's start plus *consumed. That is the text length plus one
// when the text ended at a line end or a short read, and the text length when
// an over-long text was cut after its last comma.
// Failures: -34 buffer not writable (or size below 2); -7 the read failed;
// -37 no data, a byte outside printable text, or a full buffer without a
// comma; -4 the stream's position cannot be learnt or set.
FltStatus xbmReadLine(StreamHandle stream, char *buffer, int32_t size, int32_t *consumed);
// Decodes the next row at the stream's position into row (first pixel in the
// most significant bit) and leaves the stream right after the comma that
// follows the row's last element.
FltStatus xbmDecodeRow(StreamHandle stream, const XbmHeader *header, uint8_t *row,
                       uint32_t rowBytes, uint8_t charElements);

// The widest unit of this processor, asked once per process (xbmBestUnit
// picks from it).
XbmUnit xbmWidestUnit(void);

// One field of a data text: from the text's start, or just after a comma, up
// to and including the next comma.
typedef struct XbmField {
  const char *next;  // just after the field's comma; null: the text holds none
  uint32_t value;    // the element, when hasValue is set
  uint8_t hasValue;  // 0 when the field does not begin with a number
} XbmField;
// The field at text, its number converted by xbmParseInt.
void xbmScanField(const char *text, XbmField *field);
// The usual 8-bit item only: optional blanks, "0x" or "0X", two hexadecimal
// digits, optional blanks and the comma. true and the field as xbmScanField
// gives it, or false (field untouched) for any other text; the row decoder tries
// this first.
bool xbmScanItem(const char *text, XbmField *field);

#ifdef __cplusplus
}
#endif

#endif  // XBM_READER_TESTING_H
