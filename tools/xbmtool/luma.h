// The gray level of colour pixels, the same for every input format.
#ifndef XBMTOOL_LUMA_H
#define XBMTOOL_LUMA_H

#include <cstddef>
#include <cstdint>

namespace xbmtool {

// An 8-bit RGBA pixel's luminance, 0 black to 255 white: Rec. 709 weights
// of the stored values, composited over white by its alpha.
inline uint8_t lumaOf(const uint8_t *p) {
  uint32_t y = (54u * p[0] + 183u * p[1] + 19u * p[2] + 128u) >> 8;
  uint32_t a = p[3];
  return static_cast<uint8_t>((y * a + 255u * (255u - a) + 127u) / 255u);
}

// The same for a row of `width` pixels.
inline void lumaOfRow(const uint8_t *rgba, int32_t width, uint8_t *luma) {
  for (int32_t x = 0; x < width; x++) luma[x] = lumaOf(rgba + 4 * static_cast<size_t>(x));
}

}  // namespace xbmtool

#endif
