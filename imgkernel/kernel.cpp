// TEMPORARY STUB: replaced by the kernel stand-in's real implementation.
#include "imgkernel/imgkernel.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Serves the kernel's operations straight from the C allocator and POSIX file calls. Blocks pass
// through one counter and one countdown, which tests read and arm. A stream handle is the file
// descriptor itself, so no stream state is kept here and each read, write or seek is a system
// call. The value operations share one stats record.
static int32_t outstanding;
static uint32_t failAt, allocs;

static bool failNow() {
  __atomic_add_fetch(&allocs, 1, __ATOMIC_SEQ_CST);
  // With failAt 2, the first call leaves 1 and passes, the second reaches 0 and fails. The zero
  // test comes first so that a spent countdown stays at 0 instead of wrapping.
  if (failAt && --failAt == 0) return true;
  return false;
}
void *FLT_CALL kernAlloc(uint32_t size) {
  if (failNow()) return nullptr;
  void *p = malloc(size ? size : 1);
  if (p) __atomic_add_fetch(&outstanding, 1, __ATOMIC_SEQ_CST);
  return p;
}
void *FLT_CALL kernAllocZeroed(uint32_t size, int32_t) {
  // Going through kernAlloc counts the block once and takes one countdown step.
  void *p = kernAlloc(size);
  if (p) memset(p, 0, size);
  return p;
}
void FLT_CALL kernFree(void *block) {
  if (!block) return;
  __atomic_sub_fetch(&outstanding, 1, __ATOMIC_SEQ_CST);
  free(block);
}
int32_t FLT_CALL kernSetPalette(ImageDesc *image, const uint8_t *entries, int32_t count) {
  // A count of 5 becomes 2, so 8 bytes are copied.
  int32_t n = count < 2 ? count : 2;
  memcpy(image->colorTable, entries, 4 * (size_t)n);
  image->colorCount = n;
  return 1;
}
static KernValueStats stats;
int32_t FLT_CALL kernInitialize(void) { stats.initializeCalls++; return 1; }
int32_t FLT_CALL kernQueryValue(void) { stats.queryCalls++; return stats.queryValue; }
int32_t FLT_CALL kernApplyValue(int32_t value) { stats.applyCalls++; stats.lastApplied = value; return 1; }
void kernFailAllocation(uint32_t n) { failAt = n; }
int32_t kernOutstandingBlocks(void) { return outstanding; }
uint32_t kernAllocationCount(void) { return allocs; }
void kernGetValueStats(KernValueStats *s) { *s = stats; }
// The assignment clears the whole record, queryValue included, so q has to be stored after it.
void kernResetValueStats(int32_t q) { stats = KernValueStats{}; stats.queryValue = q; }
int32_t kernOpenStreams(void) { return 0; }

StreamHandle FLT_CALL kernOpen(const char *path, int32_t flags, int32_t mode, FltValue) {
  int f = (flags & 2) ? O_RDWR : O_RDONLY;
  if (flags & 256) f |= O_CREAT;
  if (flags & 512) f |= O_TRUNC;
  (void)mode;
  // O_CLOEXEC closes the descriptor on exec; 0644 matters only when the file is created, and the
  // umask still applies.
  return open(path, f | O_CLOEXEC, 0644);
}
int32_t FLT_CALL kernRead(StreamHandle h, void *b, int32_t c, FltValue) { return (int32_t)read(h, b, (size_t)c); }
int32_t FLT_CALL kernWrite(StreamHandle h, const void *b, int32_t c, FltValue) { return (int32_t)write(h, b, (size_t)c); }
int32_t FLT_CALL kernSeek(StreamHandle h, int32_t o, int32_t origin, FltValue) { return (int32_t)lseek(h, o, origin == 1 ? SEEK_CUR : SEEK_SET); }
int32_t FLT_CALL kernClose(StreamHandle h, FltValue) { return close(h); }
