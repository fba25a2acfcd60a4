// files.h -- what the default streams take from the operating system: files
// by descriptor, and the lock of the stream table. Results follow the POSIX
// calls of the same names: -1 with errno set on failure.
#ifndef IMGKERNEL_FILES_H
#define IMGKERNEL_FILES_H

#include <stddef.h>
#include <stdint.h>

// Opens path in binary mode, not inherited by programs started later. flags
// and mode use the encodings of kernOpen, which has checked them.
int kernFileOpen(const char *path, int32_t flags, int32_t mode);
int64_t kernFileRead(int file, void *buffer, size_t count);
int64_t kernFileWrite(int file, const void *buffer, size_t count);
// Moves to position from the start; answers it, or -1.
int64_t kernFileSeek(int file, int64_t position);
int kernFileClose(int file);

// The lock of the stream table's free list; held across a fork where there is one.
void kernTableLock(void);
void kernTableUnlock(void);

// The calling thread's token, never 0 and distinct among live threads, got
// without a thread-local variable (which, in a library loaded at run time,
// costs a call of the loader's lookup): on ELF systems the address of the
// thread's control block, which a register holds, read inline since every
// stream call asks it.
#if defined(_WIN32)
uintptr_t kernThreadToken(void);
#else
inline uintptr_t kernThreadToken(void) {
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}
#endif

// Ends with every thread of the process having passed a full memory barrier,
// so that a plain store one thread made before the call is seen by the
// caller, or the caller's store before the call by that thread.
void kernEveryThreadBarrier(void);
// Whether kernEveryThreadBarrier works here; without it every stream call
// takes its lock.
bool kernEveryThreadBarrierReady(void);

#endif
