// The module's only way to files: each call goes to the routine of
// its kind in the calling thread's context, with that routine's user data
// appended, and answers the routine's result unchanged.
//
// The context is found on every call (the thread's kept lookup answer while
// the registry has not changed, see context.cpp), and its routines are read
// afresh each time, so settings applied on this thread serve it from its
// next call on. A missing routine (the fallback record, or
// a host block with a null field) answers the failure of its kind instead of
// a call through null.
#include "context/io.h"

#include "context/context.h"

StreamHandle ioOpen(const char *path, int32_t flags, int32_t mode) {
  const ThreadContext *ctx = ctxCurrent();
  if (!ctx->openRoutine) return -1;
  return ctx->openRoutine(path, flags, mode, ctx->openUserData);
}

int32_t ioRead(StreamHandle handle, void *buffer, int32_t count) {
  const ThreadContext *ctx = ctxCurrent();
  if (!ctx->readRoutine) return -1;
  return ctx->readRoutine(handle, buffer, count, ctx->readUserData);
}

int32_t ioWrite(StreamHandle handle, const void *buffer, int32_t count) {
  const ThreadContext *ctx = ctxCurrent();
  if (!ctx->writeRoutine) return -1;  // below any count asked
  return ctx->writeRoutine(handle, buffer, count, ctx->writeUserData);
}

int32_t ioSeek(StreamHandle handle, int32_t offset, int32_t origin) {
  const ThreadContext *ctx = ctxCurrent();
  if (!ctx->seekRoutine) return -1;
  return ctx->seekRoutine(handle, offset, origin, ctx->seekUserData);
}

int32_t ioClose(StreamHandle handle) {
  const ThreadContext *ctx = ctxCurrent();
  if (!ctx->closeRoutine) return -1;
  return ctx->closeRoutine(handle, ctx->closeUserData);
}
