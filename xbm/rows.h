// rows.h -- what the reader and the writer share about a row of pixels: its
// sizes in bytes and the mirror between XBM's bit order and the host's.
#ifndef XBM_ROWS_H
#define XBM_ROWS_H

#include <stdint.h>

// The reader's line buffer, terminator included. A line is taken whole when
// its text and line end fit in XBM_LINE_SIZE - 1 bytes: XBM_LINE_MAX
// characters before the line end. The writer's lines keep within it.
enum { XBM_LINE_SIZE = 256, XBM_LINE_MAX = XBM_LINE_SIZE - 2 };

// The row sizes, side by side. A packed row holds eight pixels a byte, the
// first in the top bit; the info's image size counts rows padded to four
// bytes, as the host stores them.

// Bytes of a packed row of width pixels as the reader takes the width:
// (width + 7) / 8, truncating toward zero; negative for widths below -7.
// Never overflows.
constexpr int64_t xbmRowBytes(int32_t width) { return (static_cast<int64_t>(width) + 7) / 8; }

// Bytes of a host row of width pixels as the writer takes it: (width + 7) / 8
// in unsigned 32-bit arithmetic.
constexpr uint32_t xbmRowLength(int32_t width) { return (static_cast<uint32_t>(width) + 7u) / 8u; }

// Bytes of a host row of width pixels at bitsPerPixel, padded to a multiple
// of four, in unsigned 32-bit arithmetic (the size fltInfo reports).
constexpr uint32_t xbmPaddedRowBytes(int32_t width, uint32_t bitsPerPixel) {
  return ((static_cast<uint32_t>(width) * bitsPerPixel + 31) / 8) & ~3u;
}

// Each byte with its bit order reversed (bit k to bit 7 - k): XBM keeps the
// leftmost pixel in the least significant bit, packed rows in the top bit.
struct XbmMirrorTable {
  uint8_t of[256];
};

constexpr XbmMirrorTable xbmMakeMirror() {
  XbmMirrorTable t{};
  for (int v = 0; v < 256; ++v) {
    int m = 0;
    for (int k = 0; k < 8; ++k) m |= ((v >> k) & 1) << (7 - k);
    t.of[v] = static_cast<uint8_t>(m);
  }
  return t;
}

inline constexpr XbmMirrorTable xbmMirror = xbmMakeMirror();

#endif  // XBM_ROWS_H
