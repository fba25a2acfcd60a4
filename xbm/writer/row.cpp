// One host row as a line of the XBM bits array.
#include <string.h>

#include "context/io.h"
#include "kernel/kernel.h"
#include "xbm/writer/writer.h"

namespace {

constexpr int32_t kItemSize = 7;  // " 0xNN ,"

// Eight bytes per entry, so that an item is one 8-byte copy; the eighth byte
// is overwritten by the next item.
constexpr size_t kItemStride = 8;

struct RowItems {
  char text[256][kItemStride];
};

// The item for every host byte, its bits already mirrored: the host keeps the
// first pixel in bit 7, XBM in bit 0. Complementing commutes with mirroring,
// so an inverted row looks up byte ^ 255.
constexpr RowItems makeItems() {
  RowItems t{};
  const char *hex = "0123456789abcdef";
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned r = xbmMirror.of[v];
    char *item = t.text[v];
    item[0] = ' ';
    item[1] = '0';
    item[2] = 'x';
    item[3] = hex[r >> 4];
    item[4] = hex[r & 15];
    item[5] = ' ';
    item[6] = ',';
  }
  return t;
}

constexpr RowItems kItems = makeItems();

// Text waiting in the staging buffer for its write.
struct RowStage {
  StreamHandle handle;
  char *text;    // XBM_STAGE_SIZE bytes
  int32_t fill;  // bytes staged
};

// Hands the staged text to the stream; false unless the stream took all of it.
inline bool stageFlush(RowStage *stage) {
  const bool taken = ioWrite(stage->handle, stage->text, stage->fill) == stage->fill;
  stage->fill = 0;
  return taken;
}

// Appends a piece, first handing on what is staged when the piece would not fit.
inline bool stageAppend(RowStage *stage, const char *piece, int32_t size) {
  if (XBM_STAGE_SIZE - stage->fill < size && !stageFlush(stage)) return false;
  memcpy(stage->text + stage->fill, piece, static_cast<size_t>(size));
  stage->fill += size;
  return true;
}

}  // namespace

// Text is staged in XBM_STAGE_SIZE bytes and handed on whenever the next piece
// would not fit, so a long row reaches the stream as a first portion of 1023
// bytes (line end and 146 items) and then portions of 1022. On the final row
// the last comma is stepped over and the closing "}; \n" takes its place; with
// no items that step takes back the line end, so the closing follows the
// array opening directly.
FltStatus xbmWriteRow(StreamHandle handle, const XbmWriteHeader *header, const uint8_t *row,
                      uint32_t length, bool final) {
  const unsigned mask = header->invert ? 255u : 0u;
  char *text = static_cast<char *>(kernAlloc(XBM_STAGE_SIZE));
  if (!text) return FLT_NO_BUFFER;

  const uint32_t bytes = xbmRowLength(header->width);
  FltStatus status = FLT_BAD_BUFFER;
  if (length >= bytes) {
    static const char closing[4] = {'}', ';', ' ', '\n'};
    RowStage stage = {handle, text, 1};
    text[0] = '\n';
    bool ok = true;
    for (uint32_t i = 0; ok && i < bytes;) {
      if (XBM_STAGE_SIZE - stage.fill < kItemSize && !(ok = stageFlush(&stage))) break;
      // As many items as fit before the next hand-over, without a test for
      // each; the last one is copied at its own length, so nothing is written
      // past the buffer.
      uint32_t n = static_cast<uint32_t>(XBM_STAGE_SIZE - stage.fill) / kItemSize;
      if (n > bytes - i) n = bytes - i;
      char *at = text + stage.fill;
      const uint8_t *from = row + i;
      for (uint32_t k = 1; k < n; ++k, at += kItemSize)
        memcpy(at, kItems.text[*from++ ^ mask], kItemStride);
      memcpy(at, kItems.text[*from ^ mask], kItemSize);
      stage.fill += static_cast<int32_t>(n * kItemSize);
      i += n;
    }
    if (ok && final) {
      stage.fill -= 1;
      ok = stageAppend(&stage, closing, static_cast<int32_t>(sizeof closing));
    }
    if (ok) ok = stageFlush(&stage);
    status = ok ? FLT_SUCCESS : FLT_WRITE_FAILED;
  }
  kernFree(text);
  return status;
}
