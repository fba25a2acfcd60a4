// context.h -- one context per calling thread, held by the registry, and the
// copy of a host's settings into it. The drivers add this header for
// ctxApplySettings and the call scope; the stream calls are in io.h.
#ifndef XBM_CONTEXT_H
#define XBM_CONTEXT_H

#include "context/registry.h"
#include "filter/xbmfilter.h"
#include "platform/compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef HostSettings ThreadContext;

// true when the calling thread now has a context of its own.
bool ctxCreate(void);
ThreadContext *ctxGet(void);
void ctxApplySettings(const HostSettings *settings);
void FLT_CALL ctxDestroy(FltValue context);
// The process-wide all-zero record of last resort.
ThreadContext *ctxFallback(void);
// ctxCurrent past the thread's kept answer: looks up, creating the context
// when missing, else answers ctxFallback().
ThreadContext *ctxFind(void);

// Every exported call runs between ctxEnterCall and ctxLeaveCall. A call made
// from inside a host routine of another call on the same thread is nested: it
// keeps the routines, user data and copied settings that the thread's context
// held at its start, and puts them back when it leaves, so that the outer call
// goes on through the routines of its own request. Calls that are not nested
// leave their settings in the context, as ever.
typedef struct CtxCallScope {
  bool nested;         // saved holds what to put back
  HostSettings saved;  // openRoutine to copiedSetting4 are used
} CtxCallScope;
void ctxEnterCall(CtxCallScope *scope);
void ctxLeaveCall(CtxCallScope *scope);

// Fork handlers, installed when the module is loaded: no lock is held across
// into the child, and the child's thread keeps no answer of its parent's.
void ctxForkPrepare(void);
void ctxForkParent(void);
void ctxForkChild(void);

#ifdef __cplusplus
}

// What a thread keeps of its own lookups, copies and calls (context.cpp).
struct CtxThread {
  uintptr_t generation;    // the registry's generation when context was found
  ThreadContext *context;  // the thread's context as last found; null: look up
  ThreadContext *copying;  // the context this thread is filling, else null
  int32_t depth;           // exported calls under way on this thread
};
// A per-thread record (compiler.h): the entry point reaches it still when the
// thread ends, and other threads read a context's owner's copy mark.
PLAT_THREAD_STATE_EXTERN(CtxThread, ctxThread)

// The thread's kept answer while the registry has not changed since, else
// null: one thread-local load and one compare, inline, since every stream
// call asks it.
inline ThreadContext *ctxKept(void) {
  const CtxThread *self = ctxThread();
  ThreadContext *ctx = self->context;
  return ctx && self->generation == regGeneration() ? ctx : nullptr;
}

// The calling thread's context, created when missing, else ctxFallback().
inline ThreadContext *ctxCurrent(void) {
  ThreadContext *ctx = ctxKept();
  return ctx ? ctx : ctxFind();
}

// The body of every export once its request has passed the export's checks:
// the call scope around the driver, the request's settings applied before
// it. The driver applies them again as its own first step, since it is also
// called on its own (tests, fuzzers): the context receives the same values a
// second time and the kernel its value once more, a count hosts may observe,
// so both applications stay.
template <typename Request>
inline FltStatus ctxServe(Request *request, FltStatus (*driver)(Request *)) {
  CtxCallScope scope;
  ctxEnterCall(&scope);
  ctxApplySettings(request->settings);
  const FltStatus status = driver(request);
  ctxLeaveCall(&scope);
  return status;
}
#endif

#endif  // XBM_CONTEXT_H
