/*
** context.cpp -- one ThreadContext per calling thread, held by the registry
** under the module's single slot, and the copy of a host's settings into it.
**
** contextLock guards contextCount, contextSlotRef, the first-use steps and
** the window class, the creation of a record, a copy of settings together
** with kernApplyValue, and ctxDestroy. It is taken before registryLock.
*/
#include "context/context.h"
#include "kernel/kernel.h"
#include "platform/platform.h"

static volatile int32_t contextLock;
static int32_t contextCount;                  /* live context records */
static ContextSlot *contextSlotRef = noSlot;  /* the slot holding every context */
static ThreadContext fallbackContext;         /* all zero, never filled */

enum { TEMP_PATH_SIZE = sizeof(((ThreadContext *)nullptr)->tempPath) };

static void ctxFillDefaults(ThreadContext *ctx) {
  ctx->openRoutine = kernOpen;
  ctx->readRoutine = kernRead;
  ctx->writeRoutine = kernWrite;
  ctx->seekRoutine = kernSeek;
  ctx->closeRoutine = kernClose;
  ctx->copiedSetting1 = 7;
  ctx->copiedSetting2 = 150;
  ctx->copiedSetting3 = 150;
  ctx->copiedSetting4 = 1;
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
  ThreadContext *ctx = (ThreadContext *)kernAllocZeroed(sizeof(ThreadContext), 1);
  int32_t done = 0;
  if (ctx) {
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

ThreadContext *ctxGet(void) {
  ContextSlot *slot = __atomic_load_n(&contextSlotRef, __ATOMIC_ACQUIRE);
  if (slot == noSlot) return nullptr;
  return (ThreadContext *)regGetPayload(slot);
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
  spinAcquire(&contextLock);
  ThreadContext *ctx = ctxGet();
  if (ctx == settings) {
    spinRelease(&contextLock);
    return;
  }
  if (!ctx) {
    spinRelease(&contextLock);
    if (!ctxCreate()) return;
    spinAcquire(&contextLock);
    ctx = ctxGet();
    if (!ctx) {
      spinRelease(&contextLock);
      return;
    }
  }
  ctx->openRoutine = settings->openRoutine;
  ctx->readRoutine = settings->readRoutine;
  ctx->writeRoutine = settings->writeRoutine;
  ctx->seekRoutine = settings->seekRoutine;
  ctx->closeRoutine = settings->closeRoutine;
  ctx->openUserData = settings->openUserData;
  ctx->readUserData = settings->readUserData;
  ctx->writeUserData = settings->writeUserData;
  ctx->seekUserData = settings->seekUserData;
  ctx->closeUserData = settings->closeUserData;
  ctx->copiedSetting1 = settings->copiedSetting1;
  ctx->copiedSetting2 = settings->copiedSetting2;
  ctx->copiedSetting3 = settings->copiedSetting3;
  ctx->copiedSetting4 = settings->copiedSetting4;
  kernApplyValue(settings->kernelValue);
  spinRelease(&contextLock);
}

/* The registry's destroy routine for the module's slot; it runs after the
** registry has released its lock. */
void FLT_CALL ctxDestroy(FltValue context) {
  ThreadContext *ctx = (ThreadContext *)context;
  spinAcquire(&contextLock);
  if (ctx->hotKeyWindow) hotKeyRelease(ctx);
  kernFree(ctx);
  if (--contextCount == 0) {
    __atomic_store_n(&contextSlotRef, noSlot, __ATOMIC_RELEASE);
    unregisterHotKeyClass();
  }
  spinRelease(&contextLock);
}
