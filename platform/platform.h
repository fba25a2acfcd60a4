// platform.h -- the operating-system services the module uses, behind
// neutral names: atomic counters, thread identity, the temporary directory, a
// test whether memory may be written and the main-module handle. The window
// manager (window.h), the loader notifications (loader.h), atomic loads and
// stores (atomic.h) and the test controls (testing.h) have headers of their
// own.
#ifndef XBM_PLATFORM_H
#define XBM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

// Atomic add of +1 / -1; both answer the new value. Full barriers.
int32_t platAtomicIncrement(volatile int32_t *word);
int32_t platAtomicDecrement(volatile int32_t *word);
// A hint for a spin-wait loop that the CPU may pause.
void platSpinPause(void);

// The calling thread's id, unique among live threads and never 0.
uint32_t platCurrentThreadId(void);
// A pseudo-handle that always stands for the calling thread.
FltValue platCurrentThread(void);

// Writes the temporary-files directory with its final separator ("/"):
// TMPDIR when set, else "/tmp/". Answers the length written (terminator not
// counted); when size is too small for it, writes nothing and answers the size
// needed, terminator counted. 0 when buffer is null or size 0.
uint32_t platTempPath(uint32_t size, char *buffer);

// true when every byte of [address, address + size) may be written. A null
// address always fails; size 0 with a non-null address passes.
bool platIsWritable(const void *address, size_t size);

// The handle of the process's main module, never 0.
FltValue platMainModule(void);

#ifdef __cplusplus
}
#endif

#endif  // XBM_PLATFORM_H
