// The default streams' files and table lock on a POSIX system.
#include "imgkernel/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "filter/xbmfilter.h"

namespace {

pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;

// The table lock is held across a fork, so that the child can open streams.
__attribute__((constructor)) void guardTableAcrossFork() {
  pthread_atfork(kernTableLock, kernTableUnlock, kernTableUnlock);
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
