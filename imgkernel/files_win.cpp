// The default streams' files and table lock on Windows. Files are the
// system's own handles, which are binary: no line end is ever translated.
// Names are bytes in the ANSI code page, as the A calls take them. A handle
// value fits the descriptor's int, as every Windows handle does.
#include "imgkernel/files.h"

#include <errno.h>
#include <windows.h>

#include "filter/xbmfilter.h"

namespace {

SRWLOCK tableLock = SRWLOCK_INIT;

HANDLE handleOf(int file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

// Any failure the streams cannot do anything about; never EINTR, so that no
// caller tries again.
int64_t failed() {
  errno = EIO;
  return -1;
}

}  // namespace

// A created file without FLT_MODE_WRITABLE is marked read-only, as 0444
// makes it on a POSIX system; others may read, write and delete the file
// while it is open.
int kernFileOpen(const char *path, int32_t flags, int32_t mode) {
  DWORD access = GENERIC_READ;
  if ((flags & 3) == 1) access = GENERIC_WRITE;
  if ((flags & 3) == 2) access = GENERIC_READ | GENERIC_WRITE;
  const bool create = flags & FLT_OPEN_CREATE, truncate = flags & FLT_OPEN_TRUNCATE;
  const DWORD disposition = create && truncate ? CREATE_ALWAYS
                            : create           ? OPEN_ALWAYS
                            : truncate         ? TRUNCATE_EXISTING
                                               : OPEN_EXISTING;
  const DWORD attributes =
      (mode & FLT_MODE_WRITABLE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(failed());
  return static_cast<int>(reinterpret_cast<intptr_t>(file));
}

int64_t kernFileRead(int file, void *buffer, size_t count) {
  DWORD done = 0;
  if (!ReadFile(handleOf(file), buffer, static_cast<DWORD>(count), &done, nullptr)) {
    // The write end of a pipe went away: the end of the data.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return failed();
  }
  return done;
}

int64_t kernFileWrite(int file, const void *buffer, size_t count) {
  DWORD done = 0;
  if (!WriteFile(handleOf(file), buffer, static_cast<DWORD>(count), &done, nullptr))
    return failed();
  return done;
}

int64_t kernFileSeek(int file, int64_t position) {
  LARGE_INTEGER to, at;
  to.QuadPart = position;
  if (!SetFilePointerEx(handleOf(file), to, &at, FILE_BEGIN)) return failed();
  return at.QuadPart;
}

int kernFileClose(int file) { return CloseHandle(handleOf(file)) ? 0 : static_cast<int>(failed()); }

void kernTableLock(void) { AcquireSRWLockExclusive(&tableLock); }

void kernTableUnlock(void) { ReleaseSRWLockExclusive(&tableLock); }

// The thread id: never 0, distinct among live threads, and read from the
// thread's own block by the call.
uintptr_t kernThreadToken(void) { return GetCurrentThreadId(); }

// The system interrupts every processor that runs one of the process's threads.
void kernEveryThreadBarrier(void) { FlushProcessWriteBuffers(); }

bool kernEveryThreadBarrierReady(void) { return true; }
