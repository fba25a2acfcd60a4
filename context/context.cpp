/*
** context.cpp -- one ThreadContext per calling thread, held by the registry
** under the module's single slot, and the copy of a host's settings into it.
**
** contextLock guards contextCount, contextSlotRef, the first-use steps and
** the window class, the creation of a record, and ctxDestroy. It is taken
** before registryLock.
**
** A thread finds its context on every stream call, so it keeps the answer of
** its last lookup together with the registry generation it was given at, and
** trusts it for as long as the generation has not moved. Only the owning
** thread creates, replaces or drops its own entry; other threads drop entries
** only with the whole slot. Each of those changes bumps the generation, so a
** kept answer is never used after its entry went.
**
** Copying settings into the context takes no shared lock: the thread marks
** the record it fills in its own thread-local state, then checks the
** generation. A ctxDestroy on another thread comes only after a generation
** change and waits while the owner's mark names the record, so a context is
** never freed while its copy is in progress.
*/
#include "context/context.h"
#include "kernel/kernel.h"
#include "platform/platform.h"

static volatile int32_t contextLock;
static int32_t contextCount;                  /* live context records */
static ContextSlot *contextSlotRef = noSlot;  /* the slot holding every context */
static ThreadContext fallbackContext;         /* all zero, never filled */
/* Counts forks into a child: there, records made before have no live owner. */
static uint32_t forkEpoch;

/* What a thread keeps of its own lookups, copies and calls. */
typedef struct CtxThread {
  uintptr_t generation;         /* the registry's generation when context was found */
  ThreadContext *context;       /* the thread's context as last found; null: look up */
  ThreadContext *copying;       /* the context this thread is filling, else null */
  int32_t depth;                /* exported calls under way on this thread */
} CtxThread;

/* The general-dynamic model: hosts load the module with dlopen, and the
** initial-exec model would take its block from the loader's small static
** reserve, which a late load can find used up. The price is a call of the
** loader's lookup on each access, a few instructions. */
static thread_local CtxThread ctxThread __attribute__((tls_model("global-dynamic")));

/* A context record as the module allocates it: the context, then what only
** the module uses about it. */
typedef struct ContextRecord {
  ThreadContext context;        /* first: the record's address is the context's */
  CtxThread *owner;             /* the creating thread's state, where it marks a copy */
  uint32_t forkEpoch;           /* forkEpoch at creation */
} ContextRecord;

enum { TEMP_PATH_SIZE = sizeof(((ThreadContext *)nullptr)->tempPath) };

/* The fourteen words a host's block gives, as a new context holds them. */
static void ctxDefaultWords(ThreadContext *ctx) {
  ctx->openRoutine = kernOpen;
  ctx->readRoutine = kernRead;
  ctx->writeRoutine = kernWrite;
  ctx->seekRoutine = kernSeek;
  ctx->closeRoutine = kernClose;
  ctx->openUserData = ctx->readUserData = ctx->writeUserData = 0;
  ctx->seekUserData = ctx->closeUserData = 0;
  ctx->copiedSetting1 = 7;
  ctx->copiedSetting2 = 150;
  ctx->copiedSetting3 = 150;
  ctx->copiedSetting4 = 1;
}

/* The fourteen words from openRoutine to copiedSetting4, in their order. */
static void ctxCopyWords(ThreadContext *to, const HostSettings *from) {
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

static void ctxFillDefaults(ThreadContext *ctx) {
  ctxDefaultWords(ctx);
  ctx->localSetting1 = INT32_MAX;
  ctx->localSetting4 = -100;
  ctx->localSetting5 = 1;
  platTempPath(TEMP_PATH_SIZE, ctx->tempPath);
  ctx->kernelValue = kernQueryValue();
}

/*
** The slot and the entry are made under one hold of registryLock: a thread
** ending at that moment would otherwise free a slot that is still empty.
** Should contextSlotRef name a slot that an ending thread already freed while
** its ctxDestroy has not yet run, regAttachPayload makes a fresh one. The
** defaults, and with them the kernel's value, come only once the registry has
** kept the record; until then only this thread can reach it, and any
** ctxDestroy waits for contextLock.
*/
int32_t ctxCreate(void) {
  spinAcquire(&contextLock);
  int32_t first = contextCount == 0;
  int32_t registered = 0;
  if (first) {
    kernInitialize();
    registered = registerHotKeyClass();
  }
  ContextRecord *record = (ContextRecord *)kernAllocZeroed(sizeof(ContextRecord), 1);
  ThreadContext *ctx = record ? &record->context : nullptr;
  int32_t done = 0;
  if (ctx) {
    record->owner = &ctxThread;
    record->forkEpoch = forkEpoch;
    done = regAttachPayload(&contextSlotRef, ctxDestroy, (FltValue)ctx);
    if (!done) kernFree(ctx);
  }
  if (done) {
    ctxFillDefaults(ctx);
    contextCount++;
  } else if (registered) {
    /* No context exists, so the class this call registered goes again; a
    ** class of that name that somebody else holds stays theirs. */
    unregisterHotKeyClass();
  }
  spinRelease(&contextLock);
  return done;
}

/* The registry's answer, kept with the generation it was given at. */
static ThreadContext *ctxLookup(CtxThread *self) {
  self->context = nullptr;
  ContextSlot *slot = __atomic_load_n(&contextSlotRef, __ATOMIC_ACQUIRE);
  if (slot == noSlot) return nullptr;
  uintptr_t generation;
  ThreadContext *ctx = (ThreadContext *)regGetPayloadAt(slot, &generation);
  self->generation = generation;
  self->context = ctx;
  return ctx;
}

ThreadContext *ctxGet(void) {
  CtxThread *self = &ctxThread;
  if (self->context && self->generation == regGeneration()) return self->context;
  return ctxLookup(self);
}

/* Marks ctx, the thread's context as ctxGet gave it, as being filled; answers
** it, or another one found afresh when the registry changed meanwhile, or
** null when the thread no longer has one. ctxEndCopy takes the mark away. */
static ThreadContext *ctxBeginCopy(CtxThread *self, ThreadContext *ctx) {
  while (ctx) {
    __atomic_store_n(&self->copying, ctx, __ATOMIC_SEQ_CST);
    if (regGeneration() == self->generation && self->context == ctx) return ctx;
    __atomic_store_n(&self->copying, nullptr, __ATOMIC_RELEASE);
    ctx = ctxLookup(self);
  }
  return nullptr;
}

static void ctxEndCopy(CtxThread *self) {
  __atomic_store_n(&self->copying, nullptr, __ATOMIC_RELEASE);
}

ThreadContext *ctxFallback(void) { return &fallbackContext; }

ThreadContext *ctxCurrent(void) {
  ThreadContext *ctx = ctxGet();
  if (!ctx && ctxCreate()) ctx = ctxGet();
  return ctx ? ctx : &fallbackContext;
}

int32_t ctxCount(void) {
  spinAcquire(&contextLock);
  int32_t count = contextCount;
  spinRelease(&contextLock);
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
  CtxThread *self = &ctxThread;
  ctx = ctxBeginCopy(self, ctx);
  if (!ctx) return;
  ctxCopyWords(ctx, settings);
  /* Calls from several threads may meet in the kernel, which takes them as
  ** they come. */
  kernApplyValue(settings->kernelValue);
  ctxEndCopy(self);
}

void ctxEnterCall(CtxCallScope *scope) {
  CtxThread *self = &ctxThread;
  scope->nested = self->depth++ > 0;
  if (!scope->nested) return;
  /* Without a context the outer call would go on with a new one's defaults. */
  const ThreadContext *ctx = ctxGet();
  if (ctx) ctxCopyWords(&scope->saved, ctx);
  else ctxDefaultWords(&scope->saved);
}

void ctxLeaveCall(CtxCallScope *scope) {
  CtxThread *self = &ctxThread;
  self->depth--;
  if (!scope->nested) return;
  ThreadContext *ctx = ctxBeginCopy(self, ctxGet());
  if (!ctx) return;
  ctxCopyWords(ctx, &scope->saved);
  ctxEndCopy(self);
}

/* The registry's destroy routine for the module's slot; it runs after the
** registry has released its lock. */
void FLT_CALL ctxDestroy(FltValue context) {
  ContextRecord *record = (ContextRecord *)context;
  ThreadContext *ctx = &record->context;
  spinAcquire(&contextLock);
  /* Dropped by another thread (the slot went) while its own thread copies
  ** settings into it: the copy ends first. A forked child has no such owner. */
  if (record->forkEpoch == forkEpoch) {
    while (__atomic_load_n(&record->owner->copying, __ATOMIC_SEQ_CST) == ctx) platSpinPause();
  }
  if (ctx->hotKeyWindow) hotKeyRelease(ctx);
  kernFree(record);
  if (--contextCount == 0) {
    __atomic_store_n(&contextSlotRef, noSlot, __ATOMIC_RELEASE);
    unregisterHotKeyClass();
  }
  spinRelease(&contextLock);
}

void ctxForkPrepare(void) {
  spinAcquire(&contextLock);
  regForkPrepare();
}

void ctxForkParent(void) {
  regForkParent();
  spinRelease(&contextLock);
}

void ctxForkChild(void) {
  forkEpoch++;
  regForkChild();
  spinResetInChild(&contextLock);
}
