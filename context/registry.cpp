/*
** registry.cpp -- maps (slot, thread) to a payload. Slots and entries are
** doubly linked lists, newest first. A thread that gets an entry is watched,
** so that its end drops its entries.
**
** Destroy routines run only after registryLock has been released: the
** module's routine takes contextLock, and contextLock is taken before
** registryLock elsewhere. Dropped entries and slots are therefore first
** unlinked under the lock (from then on only the dropping thread can reach
** them), then handed to their routine and freed outside it.
*/
#include "context/context.h"
#include "kernel/kernel.h"
#include "platform/platform.h"

static ContextSlot *slotHead;        /* newest slot, null when there is none */
static volatile int32_t registryLock;
/* Bumped under registryLock by every change to the lists, so that a lookup's
** answer can be kept and later checked with one load (regGeneration). */
static uintptr_t registryGeneration;
/* Drops of whole slots still calling destroy routines (see regRelease). */
static int32_t slotDropsRunning;

/* The lists changed: every kept answer is stale. Sequentially consistent,
** so that a thread that publishes what it works on and then finds the
** generation unchanged is seen by whoever made the change (ctxDestroy). */
static void regChanged(void) { __atomic_add_fetch(&registryGeneration, 1, __ATOMIC_SEQ_CST); }

/* ---- helpers; the caller holds registryLock ---- */

static int32_t regHasSlot(const ContextSlot *slot) {
  for (const ContextSlot *s = slotHead; s; s = s->next)
    if (s == slot) return 1;
  return 0;
}

static ThreadEntry *regFindEntry(const ContextSlot *slot, uint32_t threadId) {
  for (ThreadEntry *e = slot->firstEntry; e; e = e->next)
    if (e->threadId == threadId) return e;
  return nullptr;
}

static void regLinkSlot(ContextSlot *slot) {
  regChanged();
  slot->prev = nullptr;
  slot->next = slotHead;
  if (slotHead) slotHead->prev = slot;
  slotHead = slot;
}

static void regUnlinkSlot(ContextSlot *slot) {
  regChanged();
  if (slotHead == slot) slotHead = slot->next;
  if (slot->prev) slot->prev->next = slot->next;
  if (slot->next) slot->next->prev = slot->prev;
  slot->prev = slot->next = nullptr;
}

/* Fills a fresh entry for the calling thread and puts it first in slot. */
static void regLinkEntry(ContextSlot *slot, ThreadEntry *entry, FltValue payload) {
  regChanged();
  entry->threadId = platCurrentThreadId();
  entry->threadHandle = platCurrentThread();
  entry->payload = payload;
  entry->prev = nullptr;
  entry->next = slot->firstEntry;
  if (slot->firstEntry) slot->firstEntry->prev = entry;
  slot->firstEntry = entry;
}

static void regUnlinkEntry(ContextSlot *slot, ThreadEntry *entry) {
  regChanged();
  if (slot->firstEntry == entry) slot->firstEntry = entry->next;
  if (entry->prev) entry->prev->next = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  entry->prev = entry->next = nullptr;
}

/* Sets the calling thread's payload in a listed slot, reusing its entry:
** 1, or 0 when no memory can be had for a new entry. */
static int32_t regPutPayload(ContextSlot *slot, FltValue payload) {
  ThreadEntry *entry = regFindEntry(slot, platCurrentThreadId());
  if (!entry) {
    entry = (ThreadEntry *)kernAllocZeroed(sizeof(ThreadEntry), 1);
    if (!entry) return 0;
    regLinkEntry(slot, entry, payload);
  } else if (entry->payload != payload) {
    regChanged();
  }
  entry->payload = payload;
  return 1;
}

/* ---- dropping; the caller no longer holds registryLock ---- */

static void regDropEntry(RegDestroyRoutine destroyRoutine, ThreadEntry *entry) {
  if (destroyRoutine) destroyRoutine(entry->payload);
  kernFree(entry);
}

/* Drops every entry of each slot in a chain of unlinked slots (joined by
** next), in list order, then frees the slot. */
static void regDropSlots(ContextSlot *slot) {
  while (slot) {
    ContextSlot *nextSlot = slot->next;
    ThreadEntry *entry = slot->firstEntry;
    while (entry) {
      ThreadEntry *nextEntry = entry->next;
      regDropEntry(slot->destroyRoutine, entry);
      entry = nextEntry;
    }
    kernFree(slot);
    slot = nextSlot;
  }
}

/* ---- public operations ---- */

ContextSlot *regCreateSlot(RegDestroyRoutine destroyRoutine) {
  spinAcquire(&registryLock);
  ContextSlot *slot = (ContextSlot *)kernAllocZeroed(sizeof(ContextSlot), 1);
  if (slot) {
    slot->destroyRoutine = destroyRoutine;
    regLinkSlot(slot);
  }
  spinRelease(&registryLock);
  return slot ? slot : noSlot;
}

int32_t regDestroySlot(ContextSlot *slot) {
  spinAcquire(&registryLock);
  int32_t found = regHasSlot(slot);
  if (found) {
    regUnlinkSlot(slot);
    __atomic_add_fetch(&slotDropsRunning, 1, __ATOMIC_SEQ_CST);
  }
  spinRelease(&registryLock);
  if (found) {
    regDropSlots(slot);
    __atomic_sub_fetch(&slotDropsRunning, 1, __ATOMIC_RELEASE);
  }
  return found;
}

int32_t regSetPayload(ContextSlot *slot, FltValue payload) {
  spinAcquire(&registryLock);
  int32_t done = regHasSlot(slot) ? regPutPayload(slot, payload) : 0;
  spinRelease(&registryLock);
  if (done) platLoaderWatchThread();
  return done;
}

FltValue regGetPayload(ContextSlot *slot) {
  uintptr_t generation;
  return regGetPayloadAt(slot, &generation);
}

FltValue regGetPayloadAt(ContextSlot *slot, uintptr_t *generation) {
  /* The thread's id is asked before the lock, so that the lock is held for
  ** the two walks only. */
  const uint32_t self = platCurrentThreadId();
  spinAcquire(&registryLock);
  FltValue payload = 0;
  if (regHasSlot(slot)) {
    const ThreadEntry *entry = regFindEntry(slot, self);
    if (entry) payload = entry->payload;
  }
  *generation = __atomic_load_n(&registryGeneration, __ATOMIC_RELAXED);
  spinRelease(&registryLock);
  return payload;
}

uintptr_t regGeneration(void) { return __atomic_load_n(&registryGeneration, __ATOMIC_SEQ_CST); }

int32_t regAttachPayload(ContextSlot **slotRef, RegDestroyRoutine destroyRoutine,
                         FltValue payload) {
  spinAcquire(&registryLock);
  ContextSlot *slot = *slotRef;
  int32_t done = 0;
  if (regHasSlot(slot)) {
    done = regPutPayload(slot, payload);
    spinRelease(&registryLock);
    if (done) platLoaderWatchThread();
    return done;
  }
  slot = (ContextSlot *)kernAllocZeroed(sizeof(ContextSlot), 1);
  ThreadEntry *entry = slot ? (ThreadEntry *)kernAllocZeroed(sizeof(ThreadEntry), 1) : nullptr;
  if (entry) {
    slot->destroyRoutine = destroyRoutine;
    regLinkSlot(slot);
    regLinkEntry(slot, entry, payload);
    /* Lock-free readers (ctxGet) load the reference atomically. */
    __atomic_store_n(slotRef, slot, __ATOMIC_RELEASE);
    done = 1;
  } else {
    kernFree(slot);
  }
  spinRelease(&registryLock);
  if (done) platLoaderWatchThread();
  return done;
}

/*
** With all set, the whole list is taken at once. Otherwise each pass drops
** at most one of the calling thread's entries (its slot may still hold other
** threads' entries, and its routine is needed after the lock is gone) and
** frees the slots it finds empty; passes repeat until one finds no entry.
** A thread's release then waits for drops of whole slots that other threads
** are running: their destroy routines may still look at what the ending
** thread owns (ctxDestroy reads its copy marker), which must outlive them.
*/
void regRelease(int32_t all) {
  if (all) {
    spinAcquire(&registryLock);
    ContextSlot *dead = slotHead;
    slotHead = nullptr;
    if (dead) {
      regChanged();
      __atomic_add_fetch(&slotDropsRunning, 1, __ATOMIC_SEQ_CST);
    }
    spinRelease(&registryLock);
    if (dead) {
      regDropSlots(dead);
      __atomic_sub_fetch(&slotDropsRunning, 1, __ATOMIC_RELEASE);
    }
    return;
  }
  uint32_t threadId = platCurrentThreadId();
  for (;;) {
    ThreadEntry *entry = nullptr;
    RegDestroyRoutine destroyRoutine = nullptr;
    ContextSlot *dead = nullptr;
    spinAcquire(&registryLock);
    ContextSlot *slot = slotHead;
    while (slot && !entry) {
      ContextSlot *nextSlot = slot->next;
      entry = regFindEntry(slot, threadId);
      if (entry) {
        regUnlinkEntry(slot, entry);
        destroyRoutine = slot->destroyRoutine;
      }
      if (!slot->firstEntry) {
        regUnlinkSlot(slot);
        slot->next = dead;
        dead = slot;
      }
      slot = nextSlot;
    }
    spinRelease(&registryLock);
    if (entry) regDropEntry(destroyRoutine, entry);
    regDropSlots(dead);
    if (!entry) break;
  }
  while (__atomic_load_n(&slotDropsRunning, __ATOMIC_ACQUIRE) != 0) platSpinPause();
}

/* Around fork: the lock is held across it, so that the child finds the lists
** whole and the lock free; in the child every kept answer is stale (its
** thread has a new id) and no drop of another thread is running any more. */
void regForkPrepare(void) { spinAcquire(&registryLock); }

void regForkParent(void) { spinRelease(&registryLock); }

void regForkChild(void) {
  regChanged();
  __atomic_store_n(&slotDropsRunning, 0, __ATOMIC_RELAXED);
  spinResetInChild(&registryLock);
}
