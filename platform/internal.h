// internal.h -- what the platform's own files share: the locks the fork
// routines hold across a fork. Nothing outside platform/ includes it.
#ifndef XBM_PLATFORM_INTERNAL_H
#define XBM_PLATFORM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

// Takes (hold true) or gives back (hold false) the lock of the window manager
// and of the writable test's table.
void platWindowHoldForFork(bool hold);
void platWritableHoldForFork(bool hold);
// Faults armed by platTestFailTempPath and platTestFailWritable (testing.h):
// true when this call is to fail, and one fault fewer is armed.
bool platTakeTempPathFault(void);
bool platTakeWritableFault(void);

// What platIsWritable answers before it looks at memory: refused (an armed
// fault, a null address, a range past the end of the address space),
// passed (nothing to write), or look at [*start, *end).
enum PlatWritableAsk { PLAT_ASK_REFUSED, PLAT_ASK_PASSED, PLAT_ASK_LOOK };
inline PlatWritableAsk platWritableRange(const void *address, size_t size, uintptr_t *start,
                                         uintptr_t *end) {
  if (platTakeWritableFault() || !address) return PLAT_ASK_REFUSED;
  if (size == 0) return PLAT_ASK_PASSED;
  *start = reinterpret_cast<uintptr_t>(address);
  if (size > UINTPTR_MAX - *start) return PLAT_ASK_REFUSED;
  *end = *start + size;
  return PLAT_ASK_LOOK;
}

#endif  // XBM_PLATFORM_INTERNAL_H
