/*
** imgkernel.h -- the imaging-kernel library that ships with this project in
** place of a toolkit's core. It implements every operation of kernel/kernel.h
** and adds the controls that hosts and tests use to observe it.
*/
#ifndef IMGKERNEL_H
#define IMGKERNEL_H

#include "kernel/kernel.h"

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
  uint32_t initializeCalls;   /* kernInitialize calls */
  uint32_t queryCalls;        /* kernQueryValue calls */
  uint32_t applyCalls;        /* kernApplyValue calls */
  int32_t lastApplied;        /* the value of the most recent kernApplyValue */
  int32_t queryValue;         /* what kernQueryValue answers */
} KernValueStats;
KERN_API void kernGetValueStats(KernValueStats *stats);
/* Sets what kernQueryValue answers and clears the call counts. */
KERN_API void kernResetValueStats(int32_t queryValue);

/* Default streams still open (opened by kernOpen, not yet closed). */
KERN_API int32_t kernOpenStreams(void);

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_H */
