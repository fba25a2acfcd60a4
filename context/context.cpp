// One ThreadContext per calling thread, held by the registry
// under the module's single slot, and the copy of a host's settings into it.
//
// contextLock guards contextCount, contextSlotRef, the first-use steps and
// the window class, the creation of a record, and ctxDestroy. It is taken
// before registryLock.
//
// A thread finds its context on every stream call, so it keeps the answer of
// its last lookup together with the registry generation it was given at, and
// trusts it for as long as the generation has not moved. Only the owning
// thread creates, replaces or drops its own entry; other threads drop entries
// only with the whole slot. Each of those changes bumps the generation, so a
// kept answer is never used after its entry went.
//
// Copying settings into the context takes no shared lock: the thread marks
// the record it fills in its own thread-local state, then checks the
// generation. A ctxDestroy on another thread comes only after a generation
// change and waits while the owner's mark names the record, so a context is
// never freed while its copy is in progress.
#include "context/context.h"

#include "context/hotkey.h"
#include "context/registry.h"
#include "context/spin.h"
#include "context/testing.h"
#include "kernel/kernel.h"
#include "platform/compiler.h"
#include "platform/platform.h"

PLAT_THREAD_STATE_STORAGE(CtxThread, ctxThread)

namespace {

volatile int32_t contextLock;
int32_t contextCount;                  // live context records
ContextSlot *contextSlotRef = noSlot;  // the slot holding every context
ThreadContext fallbackContext;         // all zero, never filled
// Counts forks into a child: there, records made before have no live owner.
uint32_t forkEpoch;

// A context record as the module allocates it: the context, then what only
// the module uses about it.
struct ContextRecord {
  ThreadContext context;  // first: the record's address is the context's
  CtxThread *owner;       // the creating thread's state, where it marks a copy
  uint32_t forkEpoch;     // forkEpoch at creation
};

static_assert(sizeof(ThreadContext) == sizeof(HostSettings), "one record type");

constexpr uint32_t kTempPathSize = sizeof(ThreadContext::tempPath);

// The fourteen words a host's block gives, as a new context holds them.
void ctxDefaultWords(ThreadContext *ctx) {
  ctx->openRoutine = kernOpen;
  ctx->readRoutine = kernRead;
  ctx->writeRoutine = kernWrite;
  ctx->seekRoutine = kernSeek;
  ctx->closeRoutine = kernClose;
  ctx->openUserData = ctx->readUserData = ctx->writeUserData = 0;
  ctx->seekUserData = ctx->closeUserData = 0;
  ctx->copiedSetting1 = FLT_FRESH_SETTING1;
  ctx->copiedSetting2 = FLT_FRESH_SETTING2;
  ctx->copiedSetting3 = FLT_FRESH_SETTING3;
  ctx->copiedSetting4 = FLT_FRESH_SETTING4;
}

// The fourteen words from openRoutine to copiedSetting4, in their order.
void ctxCopyWords(ThreadContext *to, const HostSettings *from) {
  to->openRoutine = from->openRoutine;
  to->readRoutine = from->readRoutine;
  to->writeRoutine = from->writeRoutine;
  to->seekRoutine = from->seekRoutine;
  to->closeRoutine = from->closeRoutine;
  to->openUserData = from->openUserData;
  to->readUserData = from->readUserData;
  to->writeUserData = from->writeUserData;
  to->seekUserData = from->seekUserData;
  to->closeUserData = from->closeUserData;
  to->copiedSetting1 = from->copiedSetting1;
  to->copiedSetting2 = from->copiedSetting2;
  to->copiedSetting3 = from->copiedSetting3;
  to->copiedSetting4 = from->copiedSetting4;
}

void ctxFillDefaults(ThreadContext *ctx) {
  ctxDefaultWords(ctx);
  ctx->localSetting1 = INT32_MAX;
  ctx->localSetting4 = -100;
  ctx->localSetting5 = 1;
  platTempPath(kTempPathSize, ctx->tempPath);
  ctx->kernelValue = kernQueryValue();
}

// The registry's answer, kept with the generation it was given at.
ThreadContext *ctxLookup(CtxThread *self) {
  self->context = nullptr;
  ContextSlot *slot = platAtomicLoad(&contextSlotRef, PLAT_ACQUIRE);
  if (slot == noSlot) return nullptr;
  uintptr_t generation;
  ThreadContext *ctx = reinterpret_cast<ThreadContext *>(regGetPayloadAt(slot, &generation));
  self->generation = generation;
  self->context = ctx;
  return ctx;
}

// Marks ctx, the thread's context as ctxGet gave it, as being filled; answers
// it, or another one found afresh when the registry changed meanwhile, or
// null when the thread no longer has one. ctxEndCopy takes the mark away.
ThreadContext *ctxBeginCopy(CtxThread *self, ThreadContext *ctx) {
  while (ctx) {
    platAtomicStore(&self->copying, ctx, PLAT_SEQ_CST);
    if (regGeneration() == self->generation && self->context == ctx) return ctx;
    platAtomicStore<ThreadContext *>(&self->copying, nullptr, PLAT_RELEASE);
    ctx = ctxLookup(self);
  }
  return nullptr;
}

void ctxEndCopy(CtxThread *self) {
  platAtomicStore<ThreadContext *>(&self->copying, nullptr, PLAT_RELEASE);
}

}  // namespace

// The slot and the entry are made under one hold of registryLock: a thread
// ending at that moment would otherwise free a slot that is still empty.
// Should contextSlotRef name a slot that an ending thread already freed while
// its ctxDestroy has not yet run, regAttachPayload makes a fresh one. The
// defaults, and with them the kernel's value, come only once the registry has
// kept the record; until then only this thread can reach it, and any
// ctxDestroy waits for contextLock.
bool ctxCreate(void) {
  spinAcquire(&contextLock, SPIN_RANK_CONTEXT);
  const bool first = contextCount == 0;
  bool registered = false;
  if (first) {
    kernInitialize();
    registered = registerHotKeyClass();
  }
  ContextRecord *record = static_cast<ContextRecord *>(kernAllocZeroed(sizeof(ContextRecord), 1));
  ThreadContext *ctx = record ? &record->context : nullptr;
  bool done = false;
  if (ctx) {
    record->owner = ctxThread();
    record->forkEpoch = forkEpoch;
    done = regAttachPayload(&contextSlotRef, ctxDestroy, reinterpret_cast<FltValue>(ctx));
    if (!done) kernFree(ctx);
  }
  if (done) {
    ctxFillDefaults(ctx);
    contextCount++;
  } else if (registered) {
    // No context exists, so the class this call registered goes again; a
    // class of that name that somebody else holds stays theirs.
    unregisterHotKeyClass();
  }
  spinRelease(&contextLock, SPIN_RANK_CONTEXT);
  return done;
}

ThreadContext *ctxGet(void) {
  if (ThreadContext *ctx = ctxKept()) return ctx;
  return ctxLookup(ctxThread());
}

ThreadContext *ctxFallback(void) { return &fallbackContext; }

ThreadContext *ctxFind(void) {
  ThreadContext *ctx = ctxLookup(ctxThread());  // the caller found no kept answer
  if (!ctx && ctxCreate()) ctx = ctxGet();
  return ctx ? ctx : &fallbackContext;
}

int32_t ctxCount(void) {
  spinAcquire(&contextLock, SPIN_RANK_CONTEXT);
  const int32_t count = contextCount;
  spinRelease(&contextLock, SPIN_RANK_CONTEXT);
  return count;
}

void ctxApplySettings(const HostSettings *settings) {
  if (!settings) return;
  ThreadContext *ctx = ctxGet();
  if (ctx == settings) return;
  if (!ctx) {
    if (!ctxCreate()) return;
    ctx = ctxGet();
  }
  CtxThread *self = ctxThread();
  ctx = ctxBeginCopy(self, ctx);
  if (!ctx) return;
  ctxCopyWords(ctx, settings);
  // Calls from several threads may meet in the kernel, which takes them as
  // they come.
  kernApplyValue(settings->kernelValue);
  ctxEndCopy(self);
}

void ctxEnterCall(CtxCallScope *scope) {
  CtxThread *self = ctxThread();
  scope->nested = self->depth++ > 0;
  if (!scope->nested) return;
  // Without a context the outer call would go on with a new one's defaults.
  const ThreadContext *ctx = ctxGet();
  if (ctx)
    ctxCopyWords(&scope->saved, ctx);
  else
    ctxDefaultWords(&scope->saved);
}

void ctxLeaveCall(CtxCallScope *scope) {
  CtxThread *self = ctxThread();
  self->depth--;
  if (!scope->nested) return;
  ThreadContext *ctx = ctxBeginCopy(self, ctxGet());
  if (!ctx) return;
  ctxCopyWords(ctx, &scope->saved);
  ctxEndCopy(self);
}

// The registry's destroy routine for the module's slot; it runs after the
// registry has released its lock.
void FLT_CALL ctxDestroy(FltValue context) {
  ContextRecord *record = reinterpret_cast<ContextRecord *>(context);
  ThreadContext *ctx = &record->context;
  spinAcquire(&contextLock, SPIN_RANK_CONTEXT);
  // Dropped by another thread (the slot went) while its own thread copies
  // settings into it: the copy ends first. A forked child has no such owner.
  if (record->forkEpoch == forkEpoch) {
    while (platAtomicLoad(&record->owner->copying, PLAT_SEQ_CST) == ctx) platSpinPause();
  }
  if (ctx->hotKeyWindow) hotKeyRelease(ctx);
  kernFree(record);
  if (--contextCount == 0) {
    platAtomicStore(&contextSlotRef, noSlot, PLAT_RELEASE);
    unregisterHotKeyClass();
  }
  spinRelease(&contextLock, SPIN_RANK_CONTEXT);
}

void ctxForkPrepare(void) {
  spinAcquire(&contextLock, SPIN_RANK_CONTEXT);
  regForkPrepare();
}

void ctxForkParent(void) {
  regForkParent();
  spinRelease(&contextLock, SPIN_RANK_CONTEXT);
}

void ctxForkChild(void) {
  forkEpoch++;
  regForkChild();
  spinResetInChild(&contextLock, SPIN_RANK_CONTEXT);
}
