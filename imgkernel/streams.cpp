// The default stream routines: the system's files (files.h) behind a fixed table of stream
// records, each with its own 64 KiB buffer.
//
// Reads and seeks that stay inside the buffer are a memcpy and a few compares.
// The line reader asks for the position, reads 255 bytes and seeks back into
// what it read; a refill therefore keeps some bytes before the position, so
// that such a seek back lands in the buffer even across a refill. Writes
// collect in the same buffer and go out when it is full, on a seek that moves
// the position, on a read, and on close. The end of the file, once met, is
// remembered until the position leaves the buffer, so that the line reader's
// last lines cost no further system call.
//
// Threads: a handle names its slot in the low bits. The thread that opened a
// stream works on it without any atomic exchange for as long as no other
// thread has used it: it marks itself busy, then checks that the stream is
// still its own alone, with no fence between (each call costs two plain
// stores). The first call of another thread marks the stream shared, makes
// every thread of the process pass a full barrier (kernEveryThreadBarrier,
// so the owner's busy mark is seen, or the owner sees the shared mark), and waits
// until the owner is not busy; from then on every call on the stream takes
// its lock word. Streams of different threads never contend. Only open and
// close touch the shared free list.
#include "imgkernel/imgkernel.h"

#include "imgkernel/counters.h"
#include "imgkernel/files.h"
#include "platform/compiler.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum : uint32_t {
  kBufferSize = KERN_STREAM_BUFFER_SIZE,
  kIndexBits = 12,
  kSlots = 1u << kIndexBits,
  kGenerations = (1u << (31 - kIndexBits)) - 1,  // keeps every handle positive
  kKeepBehind = KERN_STREAM_KEEP_BEHIND,
  kDirectRead = kBufferSize / 2,
  kKeptBuffers = 64,
};

// The encodings of the platform the boundary comes from.
enum : int32_t {
  kAccessMask = 3,
  kOpenCreate = FLT_OPEN_CREATE,
  kOpenTruncate = FLT_OPEN_TRUNCATE,
  kKnownFlags = kAccessMask | kOpenCreate | kOpenTruncate,
};

// One cache line each: a thread's calls write its own stream's line only.
struct alignas(64) Stream {
  int32_t lock;         // 0 free, 1 held by the thread working on the stream
  StreamHandle handle;  // the open handle on this slot, 0 when the slot is free
  int fd;
  uint8_t busy;    // 1 while the owner works on the stream without the lock
  uint8_t shared;  // 1 once another thread has used it: every call locks
  bool readable;
  bool writable;
  bool writing;     // the buffer holds bytes to write, not bytes read
  bool atEnd;       // a read found the end of the file at base + length
  bool failed;      // written data was lost: no more writes, close reports it
  uintptr_t owner;  // the opening thread's token (kernThreadToken), 0 when closed
  uint8_t *buffer;
  int64_t base;        // file position of buffer[0]
  int64_t fdPosition;  // where the descriptor stands; -1 when not known
  uint32_t length;     // bytes read ahead, or bytes waiting to be written
  uint32_t offset;     // the position inside the buffer; equals length while writing
};
static_assert(sizeof(Stream) == 64, "a stream per cache line");

Stream streams[kSlots];
uint32_t generations[kSlots];  // of each slot, changed with every open (tableLock)
uint32_t freeSlots[kSlots];    // released slots, reused last in first out (tableLock)
uint32_t freeCount;            // (tableLock)
uint32_t unusedSlots;          // slots from here on were never used (tableLock)
// The buffers of the first slots outlive a close, for the slot's next open:
// a process keeps few streams open at once, and freed slots are taken again
// last in first out, so its opens reuse these few instead of allocating and
// freeing 64 KiB each. Touched only by the thread that holds the slot.
uint8_t *keptBuffers[kKeptBuffers];
void countCall() { kernCount(kernSystemCalls, 1); }

void lockStream(Stream *s) {
  while (platAtomicExchange(&s->lock, 1, PLAT_ACQUIRE)) {
    while (platAtomicLoad(&s->lock, PLAT_RELAXED)) sched_yield();
  }
}

void unlockStream(Stream *s) { platAtomicStore(&s->lock, 0, PLAT_RELEASE); }

// The owner's path: the stream of handle, marked busy, when the calling
// thread opened it and no other thread has used it; else null.
inline Stream *enterOwned(StreamHandle handle) {
  if (handle <= 0) return nullptr;
  Stream *s = &streams[static_cast<uint32_t>(handle) & (kSlots - 1)];
  if (platAtomicLoad(&s->owner, PLAT_ACQUIRE) != kernThreadToken() ||
      platAtomicLoad(&s->handle, PLAT_ACQUIRE) != handle ||
      platAtomicLoad(&s->shared, PLAT_ACQUIRE))
    return nullptr;
  platAtomicStore(&s->busy, uint8_t{1}, PLAT_RELAXED);
  // No fence: the other side's kernEveryThreadBarrier orders this store before
  // the load below against its own store of shared.
  platCompilerFence();
  if (platAtomicLoad(&s->shared, PLAT_RELAXED)) {
    platAtomicStore(&s->busy, uint8_t{0}, PLAT_RELEASE);
    return nullptr;
  }
  return s;
}

// The stream of handle, locked, when it is open; else null. Out of line, so
// that the owner's path stays small where the calls inline it.
PLAT_NOINLINE Stream *acquireLocked(StreamHandle handle) {
  if (handle <= 0) return nullptr;
  Stream *s = &streams[static_cast<uint32_t>(handle) & (kSlots - 1)];
  lockStream(s);
  if (platAtomicLoad(&s->handle, PLAT_RELAXED) != handle) {
    unlockStream(s);
    return nullptr;
  }
  if (!platAtomicLoad(&s->shared, PLAT_RELAXED) &&
      platAtomicLoad(&s->owner, PLAT_RELAXED) != kernThreadToken()) {
    // Another thread's stream, used here for the first time.
    platAtomicStore(&s->shared, uint8_t{1}, PLAT_RELAXED);
    kernEveryThreadBarrier();
    while (platAtomicLoad(&s->busy, PLAT_ACQUIRE)) sched_yield();
  }
  return s;
}

// The stream of an open handle, owned (*owned set) or locked; null for any
// other value.
inline Stream *acquire(StreamHandle handle, bool *owned) {
  Stream *s = enterOwned(handle);
  *owned = s != nullptr;
  return s ? s : acquireLocked(handle);
}

void release(Stream *s, bool owned) {
  if (owned)
    platAtomicStore(&s->busy, uint8_t{0}, PLAT_RELEASE);
  else
    unlockStream(s);
}

// Puts the descriptor at position unless it stands there already.
bool placeDescriptor(Stream *s, int64_t position) {
  if (s->fdPosition == position) return true;
  countCall();
  if (kernFileSeek(s->fd, position) != position) {
    s->fdPosition = -1;
    return false;
  }
  s->fdPosition = position;
  return true;
}

// Writes count bytes at the descriptor's position; *done tells how many went out.
bool writeAll(Stream *s, const uint8_t *bytes, size_t count, size_t *done) {
  *done = 0;
  while (*done < count) {
    countCall();
    int64_t n = kernFileWrite(s->fd, bytes + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s->fdPosition = -1;
      s->failed = true;
      return false;
    }
    *done += static_cast<size_t>(n);
    s->fdPosition += n;
  }
  return true;
}

// Sends the waiting bytes to the file and empties the buffer. On failure the
// bytes are dropped and the stream is marked failed, so that close reports it.
bool flushWrites(Stream *s) {
  bool ok = true;
  if (s->writing && s->length > 0) {
    size_t done;
    ok = placeDescriptor(s, s->base) && writeAll(s, s->buffer, s->length, &done);
    if (!ok) s->failed = true;
    s->base += s->length;
  }
  s->length = s->offset = 0;
  s->writing = false;
  return ok;
}

// Empties the buffer at the current position, keeping the descriptor where it is.
void dropBuffer(Stream *s) {
  s->base += s->offset;
  s->length = s->offset = 0;
  s->atEnd = false;
}

// A large read: the buffered rest, then straight into the caller's bytes,
// leaving the buffer empty at the new position.
int32_t readDirect(Stream *s, uint8_t *out, uint32_t count) {
  uint32_t done = s->length - s->offset;
  memcpy(out, s->buffer + s->offset, done);
  s->base += s->length;
  s->length = s->offset = 0;
  if (!placeDescriptor(s, s->base)) return done ? static_cast<int32_t>(done) : -1;
  bool error = false;
  while (done < count && !s->atEnd) {
    countCall();
    int64_t n = kernFileRead(s->fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = true;
      break;
    }
    if (n == 0) s->atEnd = true;
    done += static_cast<uint32_t>(n);
    s->base += n;
    s->fdPosition += n;
  }
  return done || !error ? static_cast<int32_t>(done) : -1;
}

// Refills the buffer until it holds count bytes past the position or the
// file ends, keeping kKeepBehind bytes before the position so that a seek
// back by less lands in the buffer; then copies out what it holds.
int32_t readRefill(Stream *s, uint8_t *out, uint32_t count) {
  const uint32_t start = s->offset > kKeepBehind ? s->offset - kKeepBehind : 0;
  if (start > 0) {
    memmove(s->buffer, s->buffer + start, s->length - start);
    s->base += start;
    s->length -= start;
    s->offset -= start;
  }
  bool error = false;
  while (s->length - s->offset < count && !s->atEnd) {
    if (!placeDescriptor(s, s->base + s->length)) {
      error = true;
      break;
    }
    countCall();
    int64_t n = kernFileRead(s->fd, s->buffer + s->length, kBufferSize - s->length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = true;
      break;
    }
    if (n == 0) s->atEnd = true;
    s->length += static_cast<uint32_t>(n);
    s->fdPosition += n;
  }
  uint32_t done = s->length - s->offset;
  if (done > count) done = count;
  if (done == 0 && error) return -1;
  memcpy(out, s->buffer + s->offset, done);
  s->offset += done;
  return static_cast<int32_t>(done);
}

// Reads what the fast path could not serve: for a large count straight into
// the caller's bytes, else through a refill of the buffer.
PLAT_NOINLINE int32_t readSlow(Stream *s, uint8_t *out, uint32_t count) {
  if (!s->readable) return -1;
  if (s->writing && !flushWrites(s)) return -1;
  return count >= kDirectRead ? readDirect(s, out, count) : readRefill(s, out, count);
}

// Writes what does not fit behind the waiting bytes. A write error answers
// the bytes of this call that reached the file, or -1 when none did.
PLAT_NOINLINE int32_t writeSlow(Stream *s, const uint8_t *bytes, uint32_t count) {
  if (!s->writable || s->failed) return -1;
  if (!s->writing) {
    dropBuffer(s);
    s->writing = true;
  }
  if (count > kBufferSize - s->length) {
    if (!flushWrites(s)) return -1;
    s->writing = true;
  }
  if (count < kBufferSize) {
    memcpy(s->buffer + s->length, bytes, count);
    s->length += count;
    s->offset = s->length;
    return static_cast<int32_t>(count);
  }
  size_t done = 0;
  bool ok = placeDescriptor(s, s->base) && writeAll(s, bytes, count, &done);
  s->base += static_cast<int64_t>(done);
  if (ok) return static_cast<int32_t>(count);
  s->failed = true;
  return done ? static_cast<int32_t>(done) : -1;
}

// Moves to a position outside the buffered bytes: the one case that costs a
// system call, made at once so that a stream that cannot seek says so here.
PLAT_NOINLINE int32_t seekOutside(Stream *s, int64_t target) {
  if (s->writing && !flushWrites(s)) return -1;
  if (!placeDescriptor(s, target)) return -1;
  s->base = target;
  s->length = s->offset = 0;
  s->atEnd = false;
  return static_cast<int32_t>(target);
}

bool takeSlot(uint32_t *index) {
  kernTableLock();
  bool found = true;
  if (freeCount > 0) {
    *index = freeSlots[--freeCount];
  } else if (unusedSlots < kSlots) {
    *index = unusedSlots++;
  } else {
    found = false;
  }
  if (found) generations[*index] = generations[*index] % kGenerations + 1;
  kernTableUnlock();
  return found;
}

// The buffer for a stream on slot index, the slot's kept one when it has one.
uint8_t *takeBuffer(uint32_t index) {
  if (index < kKeptBuffers && keptBuffers[index]) {
    uint8_t *buffer = keptBuffers[index];
    keptBuffers[index] = nullptr;
    return buffer;
  }
  return static_cast<uint8_t *>(malloc(kBufferSize));
}

// Gives a closed stream's buffer back before its slot is released.
void keepBuffer(uint32_t index, uint8_t *buffer) {
  if (index < kKeptBuffers && !keptBuffers[index])
    keptBuffers[index] = buffer;
  else
    free(buffer);
}

void releaseSlot(uint32_t index) {
  kernTableLock();
  freeSlots[freeCount++] = index;
  kernTableUnlock();
}

}  // namespace

// Flags and mode use the encodings of the platform's low-level open call
// (files.h maps them to the system's).
StreamHandle FLT_CALL kernOpen(const char *path, int32_t flags, int32_t mode, FltValue) {
  if (!path || (flags & ~kKnownFlags) != 0 || (flags & kAccessMask) == kAccessMask) return -1;
  const int32_t access = flags & kAccessMask;  // 0 read, 1 write, 2 both

  int fd;
  do {
    countCall();
    fd = kernFileOpen(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  uint32_t index;
  uint8_t *buffer = nullptr;
  const bool slot = takeSlot(&index);
  if (slot) buffer = takeBuffer(index);
  if (!buffer) {
    if (slot) releaseSlot(index);
    countCall();
    kernFileClose(fd);
    return -1;
  }

  Stream *s = &streams[index];
  lockStream(s);
  s->fd = fd;
  s->readable = access != 1;
  s->writable = access != 0;
  s->writing = s->atEnd = s->failed = false;
  s->buffer = buffer;
  s->base = s->fdPosition = 0;
  s->length = s->offset = 0;
  // Without the barrier a stream is shared from the start: every call locks,
  // and no other thread's first call needs the barrier.
  platAtomicStore(&s->shared, static_cast<uint8_t>(!kernEveryThreadBarrierReady()), PLAT_RELAXED);
  platAtomicStore(&s->busy, uint8_t{0}, PLAT_RELAXED);
  platAtomicStore(&s->owner, kernThreadToken(), PLAT_RELEASE);
  StreamHandle handle = static_cast<StreamHandle>(generations[index] << kIndexBits | index);
  platAtomicStore(&s->handle, handle, PLAT_RELEASE);
  unlockStream(s);
  kernCount(kernStreamsOpen, 1);
  return handle;
}

int32_t FLT_CALL kernRead(StreamHandle handle, void *buffer, int32_t count, FltValue) {
  if (count < 0 || (count > 0 && !buffer)) return -1;
  bool owned;
  Stream *s = acquire(handle, &owned);
  if (!s) return -1;
  int32_t result;
  if (count == 0) {
    result = s->readable ? 0 : -1;
  } else if (!s->writing && s->readable && static_cast<uint32_t>(count) <= s->length - s->offset) {
    memcpy(buffer, s->buffer + s->offset, static_cast<size_t>(count));
    s->offset += static_cast<uint32_t>(count);
    result = count;
  } else {
    result = readSlow(s, static_cast<uint8_t *>(buffer), static_cast<uint32_t>(count));
  }
  release(s, owned);
  return result;
}

int32_t FLT_CALL kernWrite(StreamHandle handle, const void *buffer, int32_t count, FltValue) {
  if (count < 0 || (count > 0 && !buffer)) return -1;
  bool owned;
  Stream *s = acquire(handle, &owned);
  if (!s) return -1;
  int32_t result;
  if (count == 0) {
    result = s->writable && !s->failed ? 0 : -1;
  } else if (s->writing && !s->failed && static_cast<uint32_t>(count) <= kBufferSize - s->length) {
    memcpy(s->buffer + s->length, buffer, static_cast<size_t>(count));
    s->length += static_cast<uint32_t>(count);
    s->offset = s->length;
    result = count;
  } else {
    result = writeSlow(s, static_cast<const uint8_t *>(buffer), static_cast<uint32_t>(count));
  }
  release(s, owned);
  return result;
}

// Positions are signed 32-bit at the boundary: a target outside 0..INT32_MAX
// fails and leaves the position where it was.
int32_t FLT_CALL kernSeek(StreamHandle handle, int32_t offset, int32_t origin, FltValue) {
  bool owned;
  Stream *s = acquire(handle, &owned);
  if (!s) return -1;
  int64_t current = s->base + s->offset;
  int64_t target = origin == FLT_SEEK_SET ? offset : current + offset;
  int32_t result;
  if ((origin != FLT_SEEK_SET && origin != FLT_SEEK_CUR) || target < 0 || target > INT32_MAX) {
    result = -1;
  } else if (!s->writing && target >= s->base && target <= s->base + s->length) {
    s->offset = static_cast<uint32_t>(target - s->base);
    result = static_cast<int32_t>(target);
  } else if (s->writing && target == current) {
    result = static_cast<int32_t>(target);
  } else {
    result = seekOutside(s, target);
  }
  release(s, owned);
  return result;
}

// Always releases the handle; negative when written data was lost on the way.
int32_t FLT_CALL kernClose(StreamHandle handle, FltValue) {
  bool owned;
  Stream *s = acquire(handle, &owned);
  if (!s) return -1;
  bool ok = flushWrites(s) && !s->failed;
  int fd = s->fd;
  uint8_t *buffer = s->buffer;
  uint32_t index = static_cast<uint32_t>(handle) & (kSlots - 1);
  platAtomicStore(&s->handle, 0, PLAT_RELEASE);
  platAtomicStore(&s->owner, uintptr_t{0}, PLAT_RELEASE);
  s->buffer = nullptr;
  release(s, owned);
  countCall();
  if (kernFileClose(fd) != 0 && errno != EINTR) ok = false;
  keepBuffer(index, buffer);
  releaseSlot(index);
  kernCount(kernStreamsOpen, -1);
  return ok ? 0 : -1;
}

int32_t kernOpenStreams(void) { return static_cast<int32_t>(kernCounted(kernStreamsOpen)); }

uint64_t kernStreamSystemCalls(void) { return static_cast<uint64_t>(kernCounted(kernSystemCalls)); }
