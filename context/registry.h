// registry.h -- maps (slot, thread) to a payload. A thread that gets an entry
// is watched, so that its end drops its entries. Destroy routines run only
// after registryLock has been released, so a destroy routine may take
// contextLock (the lock order is contextLock before registryLock).
#ifndef XBM_CONTEXT_REGISTRY_H
#define XBM_CONTEXT_REGISTRY_H

#include "filter/xbmfilter.h"
#include "platform/compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void(FLT_CALL *RegDestroyRoutine)(FltValue payload);

typedef struct ThreadEntry {
  struct ThreadEntry *prev;
  struct ThreadEntry *next;
  FltValue payload;
  uint32_t threadId;
  FltValue threadHandle;  // stored, never read
} ThreadEntry;

typedef struct ContextSlot {
  struct ContextSlot *prev;
  struct ContextSlot *next;
  ThreadEntry *firstEntry;
  RegDestroyRoutine destroyRoutine;
} ContextSlot;

// The slot reference that names no slot; distinct from null.
#define noSlot ((ContextSlot *)~(uintptr_t)0)

// The calling thread's payload in slot (0 when it has none), also answering
// the registry's generation at the lookup.
FltValue regGetPayloadAt(ContextSlot *slot, uintptr_t *generation);
// Drops the calling thread's entries, or with all every slot and entry.
void regRelease(bool all);
// Sets the calling thread's payload in *slotRef; when *slotRef names no live
// slot, first creates one with destroyRoutine and stores it in *slotRef. Slot
// and entry are made under one hold of the registry lock, so a thread ending
// meanwhile cannot free the new slot. true when set, false when out of memory
// (and then nothing changed: a slot this call would have created does not
// exist).
bool regAttachPayload(ContextSlot **slotRef, RegDestroyRoutine destroyRoutine, FltValue payload);
// Fork handlers (ctxFork* calls them): the lock is held across a fork.
void regForkPrepare(void);
void regForkParent(void);
void regForkChild(void);

#ifdef __cplusplus
}

// Bumped under registryLock by every change to the lists; read through
// regGeneration.
extern uintptr_t registryGeneration;

// Changes with every change to the registry: an answer of regGetPayloadAt
// holds for as long as the generation is the one it came with. Inline, since
// every stream call compares it.
inline uintptr_t regGeneration(void) { return platAtomicLoad(&registryGeneration, PLAT_SEQ_CST); }
#endif

#endif  // XBM_CONTEXT_REGISTRY_H
