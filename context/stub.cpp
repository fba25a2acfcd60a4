// TEMPORARY STUB: replaced by the thread-context subsystem.
#include "context/context.h"
#include "kernel/kernel.h"

// Gives each thread its own set of stream routines, which starts as the kernel's and which
// ctxApplySettings replaces for the calling thread only. The io calls read that set afresh, so new
// settings serve the thread from its next call on.
static ThreadContext makeDefault() {
  // Zeroed first, so the kernel's routines get 0 as user data until settings are applied.
  ThreadContext c{};
  c.openRoutine = kernOpen; c.readRoutine = kernRead; c.writeRoutine = kernWrite;
  c.seekRoutine = kernSeek; c.closeRoutine = kernClose;
  return c;
}
static thread_local ThreadContext current = makeDefault();

void ctxApplySettings(const HostSettings *s) {
  // Without settings the thread keeps its present routines and kernApplyValue is not called.
  if (!s) return;
  current.openRoutine = s->openRoutine; current.readRoutine = s->readRoutine;
  current.writeRoutine = s->writeRoutine; current.seekRoutine = s->seekRoutine;
  current.closeRoutine = s->closeRoutine;
  current.openUserData = s->openUserData; current.readUserData = s->readUserData;
  current.writeUserData = s->writeUserData; current.seekUserData = s->seekUserData;
  current.closeUserData = s->closeUserData;
  kernApplyValue(s->kernelValue);
}
StreamHandle ioOpen(const char *p, int32_t f, int32_t m) { return current.openRoutine(p, f, m, current.openUserData); }
int32_t ioRead(StreamHandle h, void *b, int32_t c) { return current.readRoutine(h, b, c, current.readUserData); }
int32_t ioWrite(StreamHandle h, const void *b, int32_t c) { return current.writeRoutine(h, b, c, current.writeUserData); }
int32_t ioSeek(StreamHandle h, int32_t o, int32_t g) { return current.seekRoutine(h, o, g, current.seekUserData); }
int32_t ioClose(StreamHandle h) { return current.closeRoutine(h, current.closeUserData); }
// A nonzero answer at process attach lets the load succeed.
int32_t FLT_CALL DllMain(FltValue, uint32_t, void *) { return 1; }
