// The row decoder: the elements of one pixel row, each mirrored so that the
// file's leftmost pixel (its least significant bit) lands in the top bit.
#include "context/context.h"
#include "platform/platform.h"
#include "xbm/reader/reader.h"

#include <string.h>

namespace {

constexpr XbmMirrorTable makeMirror() {
  XbmMirrorTable t{};
  for (int v = 0; v < 256; ++v) {
    int m = 0;
    for (int k = 0; k < 8; ++k) m |= ((v >> k) & 1) << (7 - k);
    t.of[v] = static_cast<uint8_t>(m);
  }
  return t;
}

// strchr(text, ','), inlined: the comma is nearly always the next byte or
// the one after, where a library call costs more than the search.
inline const char *nextComma(const char *text) {
  for (; *text != ','; ++text)
    if (*text == '\0') return nullptr;
  return text;
}

}  // namespace

extern const XbmMirrorTable xbmMirror = makeMirror();

int64_t xbmRowBytes(int32_t width) { return (static_cast<int64_t>(width) + 7) / 8; }

int32_t xbmDecodeRow(StreamHandle stream, const XbmHeader *header, uint8_t *row,
                     uint32_t rowBytes, uint8_t charElements) {
  if (static_cast<int64_t>(rowBytes) != xbmRowBytes(header->width)) return FLT_BAD_BUFFER;
  if (!platIsWritable(row, rowBytes)) return FLT_BAD_BUFFER;
  memset(row, 0, rowBytes);
  if (rowBytes == 0) return FLT_SUCCESS;

  const uint32_t step = charElements ? 1 : 2;
  char line[XBM_LINE_SIZE];
  int32_t consumed = 0;
  const char *cursor = line;  // where the next field begins
  bool readNext = true;
  bool commaFollows = false;
  uint32_t out = 0;
  while (out < rowBytes) {
    if (readNext) {
      const int32_t status = xbmReadLine(stream, line, XBM_LINE_SIZE, &consumed);
      if (status != FLT_SUCCESS) return status;
      cursor = line;
      readNext = false;
    }
    const char *end;
    const uint32_t value = static_cast<uint32_t>(xbmParseInt(cursor, &end));
    if (end == cursor) {  // a field without a number yields nothing
      const char *comma = nextComma(cursor);
      if (comma) cursor = comma + 1;
      else readNext = true;
      continue;
    }
    // A 16-bit element's low byte holds its left pixels; for an odd row
    // length the last element's high byte falls outside the row.
    row[out] = xbmMirror.of[value & 0xFF];
    if (step == 2 && out + 1 < rowBytes) row[out + 1] = xbmMirror.of[(value >> 8) & 0xFF];
    const char *comma = nextComma(end);
    commaFollows = comma != nullptr;
    if (comma) cursor = comma + 1;
    else if (out < rowBytes - 1) readNext = true;
    out += step;
  }

  // Put the stream right after the comma that ends the row, so that the next
  // row starts with the next element; the text began `consumed` bytes back.
  if (commaFollows && ioSeek(stream, static_cast<int32_t>(cursor - line) - consumed,
                             FLT_SEEK_CUR) < 0)
    return FLT_SEEK_FAILED;
  return FLT_SUCCESS;
}
