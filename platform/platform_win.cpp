// The platform's services on Windows: the interlocked operations, the
// thread's id and pseudo-handle, the temporary directory, the main module,
// and the blocks behind PLAT_THREAD_STATE. The writable-memory test, the
// window manager, the loader notifications and the test controls live in
// files of their own.
#include "platform/platform.h"

#include "platform/compiler.h"
#include "platform/internal.h"
#include "platform/loader.h"
#include "platform/testing.h"

#include <windows.h>

// ---- atomics ----

int32_t platAtomicIncrement(volatile int32_t *word) {
  return InterlockedIncrement(reinterpret_cast<volatile LONG *>(word));
}

int32_t platAtomicDecrement(volatile int32_t *word) {
  return InterlockedDecrement(reinterpret_cast<volatile LONG *>(word));
}

void platSpinPause(void) { YieldProcessor(); }

// ---- thread identity ----

// Ids of live threads are unique and never 0.
uint32_t platCurrentThreadId(void) { return GetCurrentThreadId(); }

FltValue platCurrentThread(void) { return reinterpret_cast<FltValue>(GetCurrentThread()); }

// ---- temporary directory ----

// The system's answer has the contract of platTempPath already: the length
// written, or the size needed with the terminator.
uint32_t platTempPath(uint32_t size, char *buffer) {
  if (platTakeTempPathFault() || !buffer || size == 0) return 0;
  return GetTempPathA(size, buffer);
}

// ---- main module ----

FltValue platMainModule(void) { return reinterpret_cast<FltValue>(GetModuleHandleA(nullptr)); }

// ---- per-thread records ----
//
// The compiler's emulated thread-local storage would be freed by the threads
// library's own thread-end callback, which the system runs before the
// library's entry point hears of the thread detach. Each PLAT_THREAD_STATE
// record is therefore a block of the process heap named by a slot of the
// system's thread-local storage, made on the thread's first use and freed by
// platThreadStateEnded once the entry point is done with the thread. Every
// block is listed, so that an unload frees those of threads still running.

namespace {

struct StateBlock {
  StateBlock *prev;
  StateBlock *next;
  uint64_t data[1];  // the record, zeroed
};

enum : uint32_t { kMaxSlots = 8, kSpareBytes = PLAT_THREAD_STATE_MAX };

SRWLOCK stateLock = SRWLOCK_INIT;
StateBlock *stateBlocks;           // every live block (stateLock)
int32_t stateBlockCount;           // (stateLock)
PlatThreadSlot *slots[kMaxSlots];  // slots given an index (stateLock)
uint32_t slotCount;                // (stateLock)
// What a thread gets when the heap has no block for it: shared by every such
// thread, so that a lack of memory costs correctness of the debug records
// and call nesting on those threads, never a crash.
uint64_t spare[kSpareBytes / sizeof(uint64_t)];

// The slot's storage index, given out once; 0 when the system has none left.
uint32_t slotIndex(PlatThreadSlot *slot) {
  uint32_t index = platAtomicLoad(&slot->index, PLAT_ACQUIRE);
  if (index) return index;
  AcquireSRWLockExclusive(&stateLock);
  index = slot->index;
  if (!index && slotCount < kMaxSlots) {
    const DWORD made = TlsAlloc();
    if (made != TLS_OUT_OF_INDEXES) {
      index = made + 1;
      slots[slotCount++] = slot;
      platAtomicStore(&slot->index, index, PLAT_RELEASE);
    }
  }
  ReleaseSRWLockExclusive(&stateLock);
  return index;
}

void unlinkBlock(StateBlock *block) {
  if (block->prev) block->prev->next = block->next;
  if (block->next) block->next->prev = block->prev;
  if (stateBlocks == block) stateBlocks = block->next;
}

}  // namespace

void *platThreadState(PlatThreadSlot *slot) {
  const uint32_t index = slotIndex(slot);
  if (!index) return spare;  // records fit the spare: PLAT_THREAD_STATE asserts their size
  // TlsGetValue clears the thread's last error, which a host may be about to read.
  const DWORD lastError = GetLastError();
  void *known = TlsGetValue(index - 1);
  SetLastError(lastError);
  if (known) return known;
  StateBlock *block = static_cast<StateBlock *>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, offsetof(StateBlock, data) + slot->size));
  if (!block) return spare;
  AcquireSRWLockExclusive(&stateLock);
  block->next = stateBlocks;
  if (stateBlocks) stateBlocks->prev = block;
  stateBlocks = block;
  stateBlockCount++;
  ReleaseSRWLockExclusive(&stateLock);
  TlsSetValue(index - 1, block->data);
  return block->data;
}

void platThreadStateEnded(bool all) {
  AcquireSRWLockExclusive(&stateLock);
  StateBlock *dead = nullptr;
  if (all) {
    dead = stateBlocks;
    stateBlocks = nullptr;
    stateBlockCount = 0;
    for (uint32_t i = 0; i < slotCount; ++i) {
      TlsFree(slots[i]->index - 1);
      platAtomicStore<uint32_t>(&slots[i]->index, 0, PLAT_RELEASE);
    }
    slotCount = 0;
  } else {
    for (uint32_t i = 0; i < slotCount; ++i) {
      void *data = TlsGetValue(slots[i]->index - 1);
      if (!data) continue;
      TlsSetValue(slots[i]->index - 1, nullptr);
      StateBlock *block =
          reinterpret_cast<StateBlock *>(static_cast<char *>(data) - offsetof(StateBlock, data));
      unlinkBlock(block);
      stateBlockCount--;
      block->next = dead;
      dead = block;
    }
  }
  ReleaseSRWLockExclusive(&stateLock);
  while (dead) {
    StateBlock *next = dead->next;
    HeapFree(GetProcessHeap(), 0, dead);
    dead = next;
  }
}

int32_t platTestThreadStates(void) {
  AcquireSRWLockExclusive(&stateLock);
  const int32_t count = stateBlockCount;
  ReleaseSRWLockExclusive(&stateLock);
  return count;
}
