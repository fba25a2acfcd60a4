// TEMPORARY STUB: replaced by the platform layer's real implementation.
#include "platform/platform.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/syscall.h>

int32_t platAtomicIncrement(volatile int32_t *word) { return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST); }
int32_t platAtomicDecrement(volatile int32_t *word) { return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST); }
void platSpinPause(void) {}
// Asks the kernel on each call and keeps nothing, so a forked child gets its own id without a
// reset.
uint32_t platCurrentThreadId(void) { return (uint32_t)syscall(SYS_gettid); }
FltValue platCurrentThread(void) { return (FltValue)-2; }
uint32_t platTempPath(uint32_t size, char *buffer) {
  if (!buffer || !size) return 0;
  const char *p = "/tmp/";
  // strncpy zero-fills what the text leaves over, so all size bytes are written: with size 260, 5
  // characters and then 255 zeros.
  strncpy(buffer, p, size);
  return 5;
}
int32_t platIsWritable(const void *address, size_t) { return address != nullptr; }
// A non-zero constant keeps the header's promise of never 0.
FltValue platMainModule(void) { return 1; }
void platTestFailTempPath(int32_t) {}
void platTestFailWritable(int32_t) {}
