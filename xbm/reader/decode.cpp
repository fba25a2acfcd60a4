// The row decoder: the elements of one pixel row, each mirrored so that the
// file's leftmost pixel (its least significant bit) lands in the top bit.
#include "context/io.h"
#include "platform/platform.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"
#include "xbm/reader/text.h"

#include <string.h>

namespace {

// strchr(text, ','), inlined: the comma is nearly always the next byte or
// the one after, where a library call costs more than the search.
inline const char *nextComma(const char *text) {
  for (; *text != ','; ++text)
    if (*text == '\0') return nullptr;
  return text;
}

constexpr int32_t kShortText = 128;  // stream bytes of a text

// The usual item of an 8-bit array, "0x" and two hexadecimal digits between
// optional blanks and followed by its comma, without the general conversion:
// the byte after the comma, with *value set, or null for anything else.
// Each byte is looked at only after the one before it matched, so nothing
// past the terminator is read.
inline const unsigned char *itemEnd(const unsigned char *p, uint32_t *value) {
  while (*p == ' ') ++p;
  if (p[0] != '0' || (p[1] | 0x20) != 'x') return nullptr;
  const uint32_t high = xbmHexDigits.of[p[2]];
  if (high == XBM_NOT_HEX) return nullptr;
  const uint32_t low = xbmHexDigits.of[p[3]];
  if (low == XBM_NOT_HEX) return nullptr;
  p += 4;
  while (*p == ' ') ++p;
  if (*p != ',') return nullptr;
  *value = high << 4 | low;
  return p + 1;
}

inline bool scanItem(const char *text, XbmField *field) {
  uint32_t value;
  const unsigned char *next = itemEnd(reinterpret_cast<const unsigned char *>(text), &value);
  if (!next) return false;
  field->next = reinterpret_cast<const char *>(next);
  field->value = value;
  field->hasValue = 1;
  return true;
}

inline void scanField(const char *text, XbmField *field) {
  const char *end;
  field->value = static_cast<uint32_t>(xbmParseInt(text, &end));
  field->hasValue = end != text;
  // A field without a number is passed over up to its comma.
  const char *comma = nextComma(end);
  field->next = comma ? comma + 1 : nullptr;
}

}  // namespace

void xbmScanField(const char *text, XbmField *field) { scanField(text, field); }

bool xbmScanItem(const char *text, XbmField *field) { return scanItem(text, field); }

FltStatus xbmDecodeRow(StreamHandle stream, const XbmHeader *header, uint8_t *row,
                       uint32_t rowBytes, uint8_t charElements) {
  XbmUnit unit = xbmBestUnit();
  return xbmDecodeRowWith(stream, header, row, rowBytes, charElements, &unit);
}

FltStatus xbmDecodeRowWith(StreamHandle stream, const XbmHeader *header, uint8_t *row,
                           uint32_t rowBytes, uint8_t charElements, XbmUnit *unit) {
  if (static_cast<int64_t>(rowBytes) != xbmRowBytes(header->width)) return FLT_BAD_BUFFER;
  // The row is the host's to see: it gets every row and may change what it
  // may write between two.
  if (!platIsWritable(row, rowBytes)) return FLT_BAD_BUFFER;
  if (rowBytes == 0) return FLT_SUCCESS;

  const uint32_t step = charElements ? 1 : 2;
  XbmText text;
  // Read with vector loads, the bytes past a short read too: all defined.
  if (*unit > XBM_UNIT_SCALAR) memset(text.bytes, 0, sizeof text.bytes);
  text.unit = *unit;
  text.charElements = charElements;
  char *const line = text.bytes;
  int32_t consumed = 0;
  int32_t at = -1;            // where the next text begins, once known
  const char *cursor = line;  // where the next field begins
  bool readNext = true;
  bool commaFollows = false;
  bool afterCut = false;  // the text before was cut at a comma
  uint32_t out = 0;       // every byte before it is stored; a failure clears the rest
  while (out < rowBytes) {
    if (readNext) {
      const FltStatus status =
          xbmReadLineWith(stream, line, XBM_LINE_SIZE, &consumed, &at, xbmScanText, &text);
      if (status != FLT_SUCCESS) {
        memset(row + out, 0, rowBytes - out);
        return status;
      }
      cursor = line;
      readNext = false;
      // Short lines, as most bitmap editors write them: the scalar pass (or
      // the general scan, in a 32-bit build) reads those faster than the
      // vector pass sets up its masks. The end of a long line, after a text
      // cut at a comma, does not count.
      if (consumed < kShortText && !afterCut && *unit > XBM_UNIT_SCALAR)
        text.unit = *unit = XBM_UNIT_SHORT_LINES;
      afterCut = text.cut;
      if (text.items > 0) {
        // A run of usual items from the text's start, read in the same pass:
        // as many as the row still needs, each closed by its comma.
        const uint32_t need = (rowBytes - out + step - 1) >> (step - 1);
        const uint32_t take =
            static_cast<uint32_t>(text.items) < need ? static_cast<uint32_t>(text.items) : need;
        const uint32_t bytes = take * step < rowBytes - out ? take * step : rowBytes - out;
        memcpy(row + out, text.values, bytes);
        out += take * step;
        cursor = line + xbmTextComma(&text, static_cast<int32_t>(take) - 1) + 1;
        commaFollows = true;
        // Blanks after the last item hold no field: the general loop would
        // only find that and read on.
        if (take == static_cast<uint32_t>(text.items) && text.itemsEnd) readNext = true;
        continue;
      }
    }
    if (step == 1) {
      // The usual 8-bit items one after another, each as scanItem takes it,
      // without a field record between them.
      const unsigned char *p = reinterpret_cast<const unsigned char *>(cursor);
      while (out < rowBytes) {
        uint32_t value;
        const unsigned char *next = itemEnd(p, &value);
        if (!next) break;
        row[out++] = xbmMirror.of[value];
        p = next;
        commaFollows = true;
      }
      cursor = reinterpret_cast<const char *>(p);
      if (out == rowBytes) break;
    }
    XbmField field;
    // An 8-bit text left the loop above on the first field that is no usual item.
    if (step == 1 || !scanItem(cursor, &field)) scanField(cursor, &field);
    if (!field.hasValue) {  // a field without a number yields nothing
      if (field.next)
        cursor = field.next;
      else
        readNext = true;
      continue;
    }
    // A 16-bit element's low byte holds its left pixels; for an odd row
    // length the last element's high byte falls outside the row.
    row[out] = xbmMirror.of[field.value & 0xFF];
    if (step == 2 && out + 1 < rowBytes) row[out + 1] = xbmMirror.of[(field.value >> 8) & 0xFF];
    commaFollows = field.next != nullptr;
    if (field.next)
      cursor = field.next;
    else if (out < rowBytes - 1)
      readNext = true;
    out += step;
  }

  // Put the stream right after the comma that ends the row, so that the next
  // row starts with the next element; the text began `consumed` bytes back.
  if (commaFollows &&
      ioSeek(stream, static_cast<int32_t>(cursor - line) - consumed, FLT_SEEK_CUR) < 0)
    return FLT_SEEK_FAILED;
  return FLT_SUCCESS;
}
