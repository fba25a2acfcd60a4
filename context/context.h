/*
** context.h -- per-thread contexts of the module: the spin lock, the
** registry that maps (slot, thread) to a payload, the thread context with the
** propagation of a host's settings, the redirected stream I/O and the hidden
** hot-key window.
**
** Lock order: contextLock before registryLock. The registry calls destroy
** routines only after it has released registryLock, so a destroy routine may
** take contextLock.
*/
#ifndef XBM_CONTEXT_H
#define XBM_CONTEXT_H

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- spin lock: a 32-bit word, 0 when free; not re-entrant ---- */
void spinAcquire(volatile int32_t *lock);
void spinRelease(volatile int32_t *lock);
/* In a forked child, frees a lock that the forking thread held across the fork. */
void spinResetInChild(volatile int32_t *lock);

/* ---- registry ---- */
typedef void(FLT_CALL *RegDestroyRoutine)(FltValue payload);

typedef struct ThreadEntry {
  struct ThreadEntry *prev;
  struct ThreadEntry *next;
  FltValue payload;
  uint32_t threadId;
  FltValue threadHandle;        /* stored, never read */
} ThreadEntry;

typedef struct ContextSlot {
  struct ContextSlot *prev;
  struct ContextSlot *next;
  ThreadEntry *firstEntry;
  RegDestroyRoutine destroyRoutine;
} ContextSlot;

/* The slot reference that names no slot; distinct from null. */
#define noSlot ((ContextSlot *)~(uintptr_t)0)

ContextSlot *regCreateSlot(RegDestroyRoutine destroyRoutine);
int32_t regDestroySlot(ContextSlot *slot);
int32_t regSetPayload(ContextSlot *slot, FltValue payload);
FltValue regGetPayload(ContextSlot *slot);
/* regGetPayload, also answering the registry's generation at the lookup. */
FltValue regGetPayloadAt(ContextSlot *slot, uintptr_t *generation);
/* Changes with every change to the registry: an answer of regGetPayloadAt
** holds for as long as the generation is the one it came with. */
uintptr_t regGeneration(void);
void regRelease(int32_t all);
/* Sets the calling thread's payload in *slotRef; when *slotRef names no live
** slot, first creates one with destroyRoutine and stores it in *slotRef. Slot
** and entry are made under one hold of the registry lock, so a thread ending
** meanwhile cannot free the new slot. 1 when set, 0 when out of memory (and
** then nothing changed: a slot this call would have created does not exist). */
int32_t regAttachPayload(ContextSlot **slotRef, RegDestroyRoutine destroyRoutine,
                         FltValue payload);
/* Fork handlers (ctxFork* calls them): the lock is held across a fork. */
void regForkPrepare(void);
void regForkParent(void);
void regForkChild(void);

/* ---- thread context ---- */
typedef HostSettings ThreadContext;

int32_t ctxCreate(void);
ThreadContext *ctxGet(void);
void ctxApplySettings(const HostSettings *settings);
void FLT_CALL ctxDestroy(FltValue context);
/* The process-wide all-zero record of last resort. */
ThreadContext *ctxFallback(void);
/* The calling thread's context, created when missing, else ctxFallback(). */
ThreadContext *ctxCurrent(void);
/* Live contexts in the process (tests). */
int32_t ctxCount(void);

/*
** Every exported call runs between ctxEnterCall and ctxLeaveCall. A call
** made from inside a host routine of another call on the same thread is
** nested: it keeps the routines, user data and copied settings that the
** thread's context held at its start, and puts them back when it leaves, so
** that the outer call goes on through the routines of its own request.
** Calls that are not nested leave their settings in the context, as ever.
*/
typedef struct CtxCallScope {
  int32_t nested;               /* 1 when saved holds what to put back */
  HostSettings saved;           /* openRoutine to copiedSetting4 are used */
} CtxCallScope;
void ctxEnterCall(CtxCallScope *scope);
void ctxLeaveCall(CtxCallScope *scope);

/* Fork handlers, installed when the module is loaded: no lock is held across
** into the child, and the child's thread keeps no answer of its parent's. */
void ctxForkPrepare(void);
void ctxForkParent(void);
void ctxForkChild(void);

/* ---- redirected stream I/O: the calling thread's routines, user data last ---- */
StreamHandle ioOpen(const char *path, int32_t flags, int32_t mode);
int32_t ioRead(StreamHandle handle, void *buffer, int32_t count);
int32_t ioWrite(StreamHandle handle, const void *buffer, int32_t count);
int32_t ioSeek(StreamHandle handle, int32_t offset, int32_t origin);
int32_t ioClose(StreamHandle handle);

/* ---- hot-key window ---- */
#define HOTKEY_CLASS_NAME "MirelGlobalHotKeyClass"
enum { HOTKEY_ID = 555 };

int32_t registerHotKeyClass(void);
void unregisterHotKeyClass(void);
int32_t hotKeyControl(int32_t keyCode, uint32_t modifiers, FltHotKeyRoutine routine,
                      FltValue userValue);
intptr_t FLT_CALL hotKeyWindowProc(void *window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);
/* Disarms the given context's window: 1, or FLT_HOTKEY_RELEASE_FAILED. */
int32_t hotKeyRelease(ThreadContext *context);

#ifdef __cplusplus
}
#endif

#endif /* XBM_CONTEXT_H */
