// The platform's services on Linux: atomic counters, thread identity (the
// kernel's thread id), the temporary directory and the main module (from the
// auxiliary vector). The writable-memory test, the window manager, the
// loader notifications and the test controls live in files of their own.
#include "platform/platform.h"

#include "platform/compiler.h"
#include "platform/internal.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

// ---- atomics ----

int32_t platAtomicIncrement(volatile int32_t *word) {
  return platAtomicAdd<int32_t>(word, 1, PLAT_SEQ_CST);
}

int32_t platAtomicDecrement(volatile int32_t *word) {
  return platAtomicAdd<int32_t>(word, -1, PLAT_SEQ_CST);
}

void platSpinPause(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

// ---- thread identity ----
//
// The registry asks for the thread id on every stream call, so the kernel's
// answer is kept in a thread-specific value (a new thread starts without one;
// a forked child forgets its parent's).

namespace {

pthread_key_t threadIdKey;
pthread_once_t threadIdOnce = PTHREAD_ONCE_INIT;
bool threadIdCached;  // the key exists; read and cleared atomically

bool threadIdKeyLive(void) { return platAtomicLoad(&threadIdCached, PLAT_RELAXED); }

void forgetThreadId(void) {
  if (threadIdKeyLive()) pthread_setspecific(threadIdKey, nullptr);
}

int32_t threadIdReady;  // 1 once makeThreadIdKey has run

void makeThreadIdKey(void) {
  bool made = pthread_key_create(&threadIdKey, nullptr) == 0;
  platAtomicStore(&threadIdCached, made, PLAT_RELAXED);
  if (made) pthread_atfork(nullptr, nullptr, forgetThreadId);
  platAtomicStore(&threadIdReady, 1, PLAT_RELEASE);
}

// The key goes with the library: a host that loads and unloads it again and
// again would otherwise run out of keys. Later calls ask the kernel.
__attribute__((destructor)) void dropThreadIdKey(void) {
  if (platAtomicExchange(&threadIdCached, false, PLAT_RELAXED)) pthread_key_delete(threadIdKey);
}

}  // namespace

uint32_t platCurrentThreadId(void) {
  // A load instead of a call of pthread_once on every stream call.
  if (!platAtomicLoad(&threadIdReady, PLAT_ACQUIRE)) pthread_once(&threadIdOnce, makeThreadIdKey);
  if (threadIdKeyLive()) {
    if (void *known = pthread_getspecific(threadIdKey))
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(known));
  }
  // Never 0: that id is the kernel's own.
  const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  if (threadIdKeyLive())
    pthread_setspecific(threadIdKey, reinterpret_cast<void *>(static_cast<uintptr_t>(id)));
  return id;
}

// A constant that means "the calling thread" wherever it is passed; no real
// handle takes this value.
FltValue platCurrentThread(void) { return static_cast<FltValue>(-2); }

// ---- temporary directory ----

uint32_t platTempPath(uint32_t size, char *buffer) {
  enum { kLimit = 260 };  // bytes with the terminator, the size of a context's tempPath
  static const char kFallback[] = "/tmp/";
  if (platTakeTempPathFault() || !buffer || size == 0) return 0;
  const char *dir = getenv("TMPDIR");
  size_t length = dir ? strlen(dir) : 0;
  bool slash = length > 0 && dir[length - 1] == '/';
  size_t total = length + (slash ? 0 : 1);
  if (length == 0 || total + 1 > kLimit) {
    dir = kFallback;
    length = total = sizeof kFallback - 1;
    slash = true;
  }
  if (total + 1 > size) return static_cast<uint32_t>(total + 1);
  memcpy(buffer, dir, length);
  if (!slash) buffer[length] = '/';
  buffer[total] = '\0';
  return static_cast<uint32_t>(total);
}

// ---- main module ----

// The main program's load address (the page of its program headers): stable
// for the life of the process and never 0.
FltValue platMainModule(void) {
  const long page = sysconf(_SC_PAGESIZE);
  const uintptr_t mask = ~(static_cast<uintptr_t>(page > 0 ? page : 4096) - 1);
  const uintptr_t base = static_cast<uintptr_t>(getauxval(AT_PHDR)) & mask;
  return base ? base : 1;
}
