// text.h -- a data text as the row decoder reads it: the line reader's text,
// and, from the same vector pass, the usual items it opens with.
#ifndef XBM_READER_TEXT_H
#define XBM_READER_TEXT_H

#include <stdint.h>

#include "xbm/reader/reader.h"

// Each byte's value as a hexadecimal digit, XBM_NOT_HEX for any other byte.
constexpr uint8_t XBM_NOT_HEX = 0xFF;
struct XbmHexDigitTable {
  uint8_t of[256];
};
constexpr XbmHexDigitTable xbmMakeHexDigits() {
  XbmHexDigitTable h{};
  for (int c = 0; c < 256; ++c) h.of[c] = XBM_NOT_HEX;
  for (int c = 0; c < 10; ++c) h.of['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    h.of['a' + c] = static_cast<uint8_t>(10 + c);
    h.of['A' + c] = static_cast<uint8_t>(10 + c);
  }
  return h;
}
inline constexpr XbmHexDigitTable xbmHexDigits = xbmMakeHexDigits();

// The bytes one text's items can give: an 8-bit item takes at least five
// characters ("0xff,"), a 16-bit one seven.
constexpr int32_t kXbmTextValues = XBM_LINE_SIZE / 5 + 1;

struct XbmText {
  // The text, zero-terminated; vector loads read past it into the padding,
  // and the scalar pass puts eight zero bytes there.
  alignas(64) char bytes[XBM_LINE_SIZE + 128];
  XbmUnit unit;          // how it is read
  bool cut;              // cut after a comma, the line going on
  uint8_t charElements;  // the items sought: 8-bit, else 16-bit
  // Fields from the text's start, each a usual item closed by its comma
  // (blanks, "0x" and two digits, or four for 16-bit items, blanks). The
  // vector units take all or nothing: -1 when a field before the text's last
  // comma is anything else, so that only the general field scan may read the
  // text. The scalar unit takes the run of 8-bit items the text opens with
  // (0 or more; -1 for 16-bit items), the general loop reading on from
  // there. Always -1 for the general unit.
  int32_t items;
  bool itemsEnd;  // only blanks after the last item's comma: the items end the text
  // Where the items' commas stand: from the scalar pass in commaAt, one by
  // one (listed set), from a vector pass in commas and lastComma.
  bool listed;
  uint8_t commaAt[kXbmTextValues];
  uint64_t commas[XBM_LINE_SIZE / 64];  // bit p: a comma at p (when items is not -1)
  int32_t lastComma;                    // the last of them, when items is above 0
  // The items' bytes, mirrored, in row order; a vector store may write a
  // whole register past the last.
  uint8_t values[2 * kXbmTextValues + 64];
};

// The scan for xbmReadLineWith with state the text; buffer its bytes.
FltStatus xbmScanText(unsigned char *bytes, int32_t n, int32_t room, int32_t *length, int32_t *skip,
                      void *state);
// Where comma number index (from 0) of the text stands, for index below
// items.
int32_t xbmTextComma(const XbmText *text, int32_t index);

#endif  // XBM_READER_TEXT_H
