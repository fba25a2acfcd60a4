// The palette of a host bitmap: ImageDesc holds two colour entries inline.
#include "imgkernel/imgkernel.h"

#include <string.h>

int32_t FLT_CALL kernSetPalette(ImageDesc *image, const uint8_t *entries, int32_t count) {
  if (!image || count < 0 || (count > 0 && !entries)) return -1;
  const int32_t capacity =
      static_cast<int32_t>(sizeof image->colorTable / sizeof image->colorTable[0]);
  int32_t stored = count < capacity ? count : capacity;
  if (stored > 0)
    memcpy(image->colorTable, entries, sizeof image->colorTable[0] * static_cast<size_t>(stored));
  image->colorCount = stored;
  return stored;
}
