/*
** imgkernel.h -- the imaging-kernel library that ships with this project in
** place of a toolkit's core. It implements every operation of kernel/kernel.h
** and adds the controls that hosts and tests use to observe it.
*/
#ifndef IMGKERNEL_H
#define IMGKERNEL_H

#include "kernel/kernel.h"

/*
** Notes on the operations of kernel/kernel.h as this library provides them:
**   kernAlloc, kernAllocZeroed: a request for 0 bytes still gets a block.
**   kernSetPalette: stores the first min(count, 2) entries in
**     image->colorTable (the two it holds) and that number in
**     image->colorCount; answers the number stored, or -1 (nothing changed)
**     for a null image, a negative count, or null entries with count > 0.
**   kernInitialize, kernApplyValue: answer 1.
**   kernOpen: flags 0 read only, 1 write only, 2 read and write, plus 256
**     create when missing and 512 truncate; any other bit fails. A created
**     file gets 0666 when mode has 128 (writable), else 0444, before the
**     umask. The descriptor is not inherited by programs started later.
**     On Windows the file is opened in binary mode (no line end is
**     translated), a created file without 128 gets the read-only attribute,
**     and the name is taken in the ANSI code page.
**   kernSeek: origins 0 and 1; a target outside 0..INT32_MAX fails.
**   kernWrite: short (or -1) when the stream is not writable, has lost data
**     before, or the data cannot be written; buffered bytes go out when the
**     buffer fills, on a read, a seek that moves, and close.
**   kernClose: always releases the handle; -1 when written data was lost.
**   Handles that are not open answer -1 everywhere.
*/

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the n-th allocation from now (1 = the next one) return null; 0 turns
** the fault off. A fault fires once. */
KERN_API void kernFailAllocation(uint32_t n);
/* Blocks taken by kernAlloc/kernAllocZeroed and not yet given back. */
KERN_API int32_t kernOutstandingBlocks(void);
/* Allocations made since the library was loaded. */
KERN_API uint32_t kernAllocationCount(void);

/* What the module asked of the kernel's value operations. */
typedef struct KernValueStats {
  uint32_t initializeCalls; /* kernInitialize calls */
  uint32_t queryCalls;      /* kernQueryValue calls */
  uint32_t applyCalls;      /* kernApplyValue calls */
  int32_t lastApplied;      /* the value of the most recent kernApplyValue */
  int32_t queryValue;       /* what kernQueryValue answers */
} KernValueStats;
KERN_API void kernGetValueStats(KernValueStats *stats);
/* Sets what kernQueryValue answers and clears the call counts. */
KERN_API void kernResetValueStats(int32_t queryValue);

/* Default streams still open (opened by kernOpen, not yet closed). */
KERN_API int32_t kernOpenStreams(void);
/* System calls the default streams have made (open, read, write, seek,
** close). Reads and seeks that stay inside a stream's buffer make none. */
KERN_API uint64_t kernStreamSystemCalls(void);
/* Bytes each default stream buffers. */
#define KERN_STREAM_BUFFER_SIZE 65536
/* Bytes a refill keeps before the position, so that a seek back by less
** lands in the buffer: more than the module's line reader ever seeks back
** (a test holds the two together). */
#define KERN_STREAM_KEEP_BEHIND 512

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_H */
