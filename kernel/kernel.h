/*
** kernel.h -- the operations of the imaging kernel (the toolkit's core) that
** the module calls. The kernel is a library of its own; this header states
** what the module relies on and nothing of how the kernel works.
*/
#ifndef XBM_KERNEL_H
#define XBM_KERNEL_H

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the kernel's own build defines KERN_BUILD and exports; the
** module and hosts import. */
#if defined(_WIN32)
#  if defined(KERN_BUILD)
#    define KERN_API __declspec(dllexport)
#  else
#    define KERN_API __declspec(dllimport)
#  endif
#else
#  define KERN_API __attribute__((visibility("default")))
#endif

/* A block of at least size bytes, or null when none can be had. */
KERN_API void *FLT_CALL kernAlloc(uint32_t size);
/* A zero-filled block, or null. The module always passes 1 as the second argument. */
KERN_API void *FLT_CALL kernAllocZeroed(uint32_t size, int32_t one);
/* Gives back a block from either allocation; null is ignored. */
KERN_API void FLT_CALL kernFree(void *block);

/* The bitmap's colour table becomes the given entries (4 bytes each: red,
** green, blue, reserved). The result is not examined by the module. */
KERN_API int32_t FLT_CALL kernSetPalette(ImageDesc *image, const uint8_t *entries, int32_t count);

/* Called when a thread context is created while none exists. */
KERN_API int32_t FLT_CALL kernInitialize(void);
/* The value a new thread context stores in kernelValue. */
KERN_API int32_t FLT_CALL kernQueryValue(void);
/* Receives a host block's kernelValue after every copy of the host's settings. */
KERN_API int32_t FLT_CALL kernApplyValue(int32_t value);

/* The default stream routines, with the contracts of the Flt*Routine types. */
KERN_API StreamHandle FLT_CALL kernOpen(const char *path, int32_t flags, int32_t mode,
                                        FltValue userData);
KERN_API int32_t FLT_CALL kernRead(StreamHandle handle, void *buffer, int32_t count,
                                   FltValue userData);
KERN_API int32_t FLT_CALL kernWrite(StreamHandle handle, const void *buffer, int32_t count,
                                    FltValue userData);
KERN_API int32_t FLT_CALL kernSeek(StreamHandle handle, int32_t offset, int32_t origin,
                                   FltValue userData);
KERN_API int32_t FLT_CALL kernClose(StreamHandle handle, FltValue userData);

#ifdef __cplusplus
}
#endif

#endif /* XBM_KERNEL_H */
