// internal.h -- what the platform's own files share: the locks the fork
// routines hold across a fork. Nothing outside platform/ includes it.
#ifndef XBM_PLATFORM_INTERNAL_H
#define XBM_PLATFORM_INTERNAL_H

#include <stdint.h>

// Takes (hold true) or gives back (hold false) the lock of the window manager
// and of the writable test's table.
void platWindowHoldForFork(bool hold);
void platWritableHoldForFork(bool hold);
// Faults armed by platTestFailTempPath and platTestFailWritable (testing.h):
// true when this call is to fail, and one fault fewer is armed.
bool platTakeTempPathFault(void);
bool platTakeWritableFault(void);

#endif  // XBM_PLATFORM_INTERNAL_H
