// Maps (slot, thread) to a payload. Slots and entries are
// doubly linked lists, newest first. A thread that gets an entry is watched,
// so that its end drops its entries.
//
// Destroy routines run only after registryLock has been released: the
// module's routine takes contextLock, and contextLock is taken before
// registryLock elsewhere. Dropped entries and slots are therefore first
// unlinked under the lock (from then on only the dropping thread can reach
// them), then handed to their routine and freed outside it.
#include "context/registry.h"

#include "context/spin.h"
#include "context/testing.h"
#include "filter/layout.h"
#include "kernel/kernel.h"
#include "platform/compiler.h"
#include "platform/loader.h"
#include "platform/platform.h"

#include <type_traits>

// The registry's records have the layout hosts built from other sources
// expect (natural alignment, not packed).
XBM_CHECK_PTR(ContextSlot, prev, 0, 0);
XBM_CHECK_PTR(ContextSlot, next, 4, 8);
XBM_CHECK_PTR(ContextSlot, firstEntry, 8, 16);
XBM_CHECK_PTR(ContextSlot, destroyRoutine, 12, 24);
XBM_CHECK_SIZE(ContextSlot, 16, 32);

XBM_CHECK_PTR(ThreadEntry, prev, 0, 0);
XBM_CHECK_PTR(ThreadEntry, next, 4, 8);
XBM_CHECK_PTR(ThreadEntry, payload, 8, 16);
XBM_CHECK_WORD(ThreadEntry, threadId, 12, 24);
XBM_CHECK_PTR(ThreadEntry, threadHandle, 16, 32);
XBM_CHECK_SIZE(ThreadEntry, 20, 40);

static_assert(sizeof(RegDestroyRoutine) == XBM_LAYOUT_PICK(4, 8), "routine pointer width");
// A caller-pops routine type differs from the destroy routine's exactly when
// FLT_CALL selects the callee-pops convention (32-bit x86).
#if defined(__i386__)
static_assert(!std::is_same_v<RegDestroyRoutine, void (*)(FltValue)>,
              "destroy routine: wrong calling convention");
#else
static_assert(std::is_same_v<RegDestroyRoutine, void (*)(FltValue)>,
              "destroy routine: wrong calling convention");
#endif

// Bumped under registryLock by every change to the lists, so that a lookup's
// answer can be kept and later checked with one load (regGeneration).
uintptr_t registryGeneration;

namespace {

ContextSlot *slotHead;  // newest slot, null when there is none
volatile int32_t registryLock;
// Drops of whole slots still calling destroy routines (see regRelease).
int32_t slotDropsRunning;

// The lists changed: every kept answer is stale. Sequentially consistent,
// so that a thread that publishes what it works on and then finds the
// generation unchanged is seen by whoever made the change (ctxDestroy).
void regChanged(void) { platAtomicAdd<uintptr_t>(&registryGeneration, 1, PLAT_SEQ_CST); }

// ---- helpers; the caller holds registryLock ----

bool regHasSlot(const ContextSlot *slot) {
  for (const ContextSlot *s = slotHead; s; s = s->next)
    if (s == slot) return true;
  return false;
}

ThreadEntry *regFindEntry(const ContextSlot *slot, uint32_t threadId) {
  for (ThreadEntry *e = slot->firstEntry; e; e = e->next)
    if (e->threadId == threadId) return e;
  return nullptr;
}

void regLinkSlot(ContextSlot *slot) {
  regChanged();
  slot->prev = nullptr;
  slot->next = slotHead;
  if (slotHead) slotHead->prev = slot;
  slotHead = slot;
}

void regUnlinkSlot(ContextSlot *slot) {
  regChanged();
  if (slotHead == slot) slotHead = slot->next;
  if (slot->prev) slot->prev->next = slot->next;
  if (slot->next) slot->next->prev = slot->prev;
  slot->prev = slot->next = nullptr;
}

// Fills a fresh entry for the calling thread and puts it first in slot.
void regLinkEntry(ContextSlot *slot, ThreadEntry *entry, FltValue payload) {
  regChanged();
  entry->threadId = platCurrentThreadId();
  entry->threadHandle = platCurrentThread();
  entry->payload = payload;
  entry->prev = nullptr;
  entry->next = slot->firstEntry;
  if (slot->firstEntry) slot->firstEntry->prev = entry;
  slot->firstEntry = entry;
}

void regUnlinkEntry(ContextSlot *slot, ThreadEntry *entry) {
  regChanged();
  if (slot->firstEntry == entry) slot->firstEntry = entry->next;
  if (entry->prev) entry->prev->next = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  entry->prev = entry->next = nullptr;
}

// Sets the calling thread's payload in a listed slot, reusing its entry:
// false when no memory can be had for a new entry.
bool regPutPayload(ContextSlot *slot, FltValue payload) {
  ThreadEntry *entry = regFindEntry(slot, platCurrentThreadId());
  if (!entry) {
    entry = static_cast<ThreadEntry *>(kernAllocZeroed(sizeof(ThreadEntry), 1));
    if (!entry) return false;
    regLinkEntry(slot, entry, payload);
  } else if (entry->payload != payload) {
    regChanged();
  }
  entry->payload = payload;
  return true;
}

// ---- dropping; the caller no longer holds registryLock ----

void regDropEntry(RegDestroyRoutine destroyRoutine, ThreadEntry *entry) {
  if (destroyRoutine) destroyRoutine(entry->payload);
  kernFree(entry);
}

// Drops every entry of each slot in a chain of unlinked slots (joined by
// next), in list order, then frees the slot.
void regDropSlots(ContextSlot *slot) {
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

// Takes and gives back registryLock, the second lock of the order.
void regLock(void) { spinAcquire(&registryLock, SPIN_RANK_REGISTRY); }
void regUnlock(void) { spinRelease(&registryLock, SPIN_RANK_REGISTRY); }

}  // namespace

// ---- public operations ----

ContextSlot *regCreateSlot(RegDestroyRoutine destroyRoutine) {
  regLock();
  ContextSlot *slot = static_cast<ContextSlot *>(kernAllocZeroed(sizeof(ContextSlot), 1));
  if (slot) {
    slot->destroyRoutine = destroyRoutine;
    regLinkSlot(slot);
  }
  regUnlock();
  return slot ? slot : noSlot;
}

bool regDestroySlot(ContextSlot *slot) {
  regLock();
  const bool found = regHasSlot(slot);
  if (found) {
    regUnlinkSlot(slot);
    platAtomicAdd(&slotDropsRunning, 1, PLAT_SEQ_CST);
  }
  regUnlock();
  if (found) {
    regDropSlots(slot);
    platAtomicAdd(&slotDropsRunning, -1, PLAT_RELEASE);
  }
  return found;
}

bool regSetPayload(ContextSlot *slot, FltValue payload) {
  regLock();
  const bool done = regHasSlot(slot) && regPutPayload(slot, payload);
  regUnlock();
  if (done) platLoaderWatchThread();
  return done;
}

FltValue regGetPayload(ContextSlot *slot) {
  uintptr_t generation;
  return regGetPayloadAt(slot, &generation);
}

FltValue regGetPayloadAt(ContextSlot *slot, uintptr_t *generation) {
  // The thread's id is asked before the lock, so that the lock is held for
  // the two walks only.
  const uint32_t self = platCurrentThreadId();
  regLock();
  FltValue payload = 0;
  if (regHasSlot(slot)) {
    const ThreadEntry *entry = regFindEntry(slot, self);
    if (entry) payload = entry->payload;
  }
  *generation = platAtomicLoad(&registryGeneration, PLAT_RELAXED);
  regUnlock();
  return payload;
}

bool regAttachPayload(ContextSlot **slotRef, RegDestroyRoutine destroyRoutine, FltValue payload) {
  regLock();
  ContextSlot *slot = *slotRef;
  bool done = false;
  if (regHasSlot(slot)) {
    done = regPutPayload(slot, payload);
    regUnlock();
    if (done) platLoaderWatchThread();
    return done;
  }
  slot = static_cast<ContextSlot *>(kernAllocZeroed(sizeof(ContextSlot), 1));
  ThreadEntry *entry =
      slot ? static_cast<ThreadEntry *>(kernAllocZeroed(sizeof(ThreadEntry), 1)) : nullptr;
  if (entry) {
    slot->destroyRoutine = destroyRoutine;
    regLinkSlot(slot);
    regLinkEntry(slot, entry, payload);
    // Lock-free readers (ctxGet) load the reference atomically.
    platAtomicStore(slotRef, slot, PLAT_RELEASE);
    done = true;
  } else {
    kernFree(slot);
  }
  regUnlock();
  if (done) platLoaderWatchThread();
  return done;
}

// With all set, the whole list is taken at once. Otherwise each pass drops
// at most one of the calling thread's entries (its slot may still hold other
// threads' entries, and its routine is needed after the lock is gone) and
// frees the slots it finds empty; passes repeat until one finds no entry.
// A thread's release then waits for drops of whole slots that other threads
// are running: their destroy routines may still look at what the ending
// thread owns (ctxDestroy reads its copy marker), which must outlive them.
void regRelease(bool all) {
  if (all) {
    regLock();
    ContextSlot *dead = slotHead;
    slotHead = nullptr;
    if (dead) {
      regChanged();
      platAtomicAdd(&slotDropsRunning, 1, PLAT_SEQ_CST);
    }
    regUnlock();
    if (dead) {
      regDropSlots(dead);
      platAtomicAdd(&slotDropsRunning, -1, PLAT_RELEASE);
    }
    return;
  }
  const uint32_t threadId = platCurrentThreadId();
  for (;;) {
    ThreadEntry *entry = nullptr;
    RegDestroyRoutine destroyRoutine = nullptr;
    ContextSlot *dead = nullptr;
    regLock();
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
    regUnlock();
    if (entry) regDropEntry(destroyRoutine, entry);
    regDropSlots(dead);
    if (!entry) break;
  }
  while (platAtomicLoad(&slotDropsRunning, PLAT_ACQUIRE) != 0) platSpinPause();
}

// Around fork: the lock is held across it, so that the child finds the lists
// whole and the lock free; in the child every kept answer is stale (its
// thread has a new id) and no drop of another thread is running any more.
void regForkPrepare(void) { regLock(); }

void regForkParent(void) { regUnlock(); }

void regForkChild(void) {
  regChanged();
  platAtomicStore(&slotDropsRunning, 0, PLAT_RELAXED);
  spinResetInChild(&registryLock, SPIN_RANK_REGISTRY);
}
