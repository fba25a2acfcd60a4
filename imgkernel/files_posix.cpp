// The default streams' files and table lock on a POSIX system.
#include "imgkernel/files.h"

#include <fcntl.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "filter/xbmfilter.h"

namespace {

pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;

// A page of our own for kernEveryThreadBarrier where membarrier is missing,
// mapped at load; without it no stream takes the owner's path.
volatile char *barrierPage;
pthread_mutex_t barrierLock = PTHREAD_MUTEX_INITIALIZER;

// The table lock is held across a fork, so that the child can open streams.
__attribute__((constructor)) void prepareStreams() {
  pthread_atfork(kernTableLock, kernTableUnlock, kernTableUnlock);
  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  barrierPage = page == MAP_FAILED ? nullptr : static_cast<volatile char *>(page);
}

}  // namespace

// Reading is always allowed on a created file, so the mode only decides
// whether it may be written: writable gives 0666, otherwise 0444, both before
// the umask.
int kernFileOpen(const char *path, int32_t flags, int32_t mode) {
  int openFlags = O_CLOEXEC;
  switch (flags & 3) {
    case 0: openFlags |= O_RDONLY; break;
    case 1: openFlags |= O_WRONLY; break;
    default: openFlags |= O_RDWR; break;
  }
  if (flags & FLT_OPEN_CREATE) openFlags |= O_CREAT;
  if (flags & FLT_OPEN_TRUNCATE) openFlags |= O_TRUNC;
  const mode_t permissions = (mode & FLT_MODE_WRITABLE) ? 0666 : 0444;
  return open(path, openFlags, permissions);
}

int64_t kernFileRead(int file, void *buffer, size_t count) { return read(file, buffer, count); }

int64_t kernFileWrite(int file, const void *buffer, size_t count) {
  return write(file, buffer, count);
}

int64_t kernFileSeek(int file, int64_t position) { return lseek(file, position, SEEK_SET); }

int kernFileClose(int file) { return close(file); }

void kernTableLock(void) { pthread_mutex_lock(&tableLock); }

void kernTableUnlock(void) { pthread_mutex_unlock(&tableLock); }

// membarrier where the system has it, else a permission change of the page,
// which makes the kernel interrupt every processor that runs one of the
// process's threads.
void kernEveryThreadBarrier(void) {
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
      syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return;
  pthread_mutex_lock(&barrierLock);
  void *page = const_cast<char *>(barrierPage);
  mprotect(page, 4096, PROT_READ | PROT_WRITE);
  *barrierPage = 0;  // in this processor's tables, so that taking write away interrupts all
  mprotect(page, 4096, PROT_READ);
  pthread_mutex_unlock(&barrierLock);
}

bool kernEveryThreadBarrierReady(void) { return barrierPage != nullptr; }
