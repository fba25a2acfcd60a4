// io.h -- the module's only way to files: the five stream calls. Each goes to
// the routine of its kind in the calling thread's context, user data last,
// and answers that routine's result unchanged. The one context header a
// reader or writer file includes.
#ifndef XBM_CONTEXT_IO_H
#define XBM_CONTEXT_IO_H

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

StreamHandle ioOpen(const char *path, int32_t flags, int32_t mode);
int32_t ioRead(StreamHandle handle, void *buffer, int32_t count);
int32_t ioWrite(StreamHandle handle, const void *buffer, int32_t count);
int32_t ioSeek(StreamHandle handle, int32_t offset, int32_t origin);
int32_t ioClose(StreamHandle handle);

#ifdef __cplusplus
}
#endif

#endif  // XBM_CONTEXT_IO_H
