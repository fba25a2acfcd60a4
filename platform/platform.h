/*
** platform.h -- the operating-system services the module needs, behind
** neutral names: atomic counters, thread identity, the temporary directory,
** a test whether memory may be written, the main-module handle, a small
** in-process window manager for the hot-key window, and loader
** notifications. One implementation file per operating system provides them.
*/
#ifndef XBM_PLATFORM_H
#define XBM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Atomic add of +1 / -1; both answer the new value. Full barriers. */
int32_t platAtomicIncrement(volatile int32_t *word);
int32_t platAtomicDecrement(volatile int32_t *word);
/* A hint for a spin-wait loop that the CPU may pause. */
void platSpinPause(void);

/* The calling thread's id, unique among live threads and never 0. */
uint32_t platCurrentThreadId(void);
/* A pseudo-handle that always stands for the calling thread. */
FltValue platCurrentThread(void);

/* Writes the temporary-files directory with its final separator ("/"):
** TMPDIR when set, else "/tmp/". Answers the length written (terminator not
** counted); when size is too small for it, writes nothing and answers the
** size needed, terminator counted. 0 when buffer is null or size 0. */
uint32_t platTempPath(uint32_t size, char *buffer);

/* Non-zero when every byte of [address, address + size) may be written.
** A null address always fails; size 0 with a non-null address passes. */
int32_t platIsWritable(const void *address, size_t size);

/* The handle of the process's main module, never 0. */
FltValue platMainModule(void);

/*
** The window manager: window classes by name and instance, windows with a
** window procedure, hot keys per window in one process-wide table. Messages
** delivered: PLAT_MSG_CREATE during platCreateWindow (an answer of -1 makes
** the creation fail), PLAT_MSG_HOTKEY through platDeliverHotKey. Destroying a
** window delivers nothing.
*/
typedef void *PlatWindow;
typedef intptr_t(FLT_CALL *PlatWindowProc)(PlatWindow window, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam);
enum { PLAT_MSG_CREATE = 1, PLAT_MSG_HOTKEY = 786 };

/* 1 when the class was registered, 0 when the name is taken for this
** instance or arguments are missing. */
int32_t platRegisterClass(const char *className, PlatWindowProc proc, FltValue instance);
/* 1 when the class was removed, 0 when it was not registered. */
int32_t platUnregisterClass(const char *className, FltValue instance);
/* A new window of a registered class, or null (no class, no memory, or the
** creation message answered -1). The window belongs to the calling thread. */
PlatWindow platCreateWindow(uint32_t exStyle, const char *className, uint32_t style, int32_t x,
                            int32_t y, int32_t width, int32_t height, FltValue instance);
/* Non-zero while window names a live window. */
int32_t platIsWindow(PlatWindow window);
/* Removes the window and the hot keys it holds; 1 done, 0 not a window. */
int32_t platDestroyWindow(PlatWindow window);
/* The default answer to a message: 0. */
intptr_t platDefWindowProc(PlatWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
/* 1 when (modifiers, keyCode) is now held by window under id; 0 when the
** window is not live or another registration holds the combination. */
int32_t platRegisterHotKey(PlatWindow window, int32_t id, uint32_t modifiers, uint32_t keyCode);
/* 1 when window held id and no longer does, 0 otherwise. */
int32_t platUnregisterHotKey(PlatWindow window, int32_t id);
/* As if the combination were pressed: sends PLAT_MSG_HOTKEY (wParam = id) to
** the window that holds it, on the calling thread. 1 when one held it. */
int32_t platDeliverHotKey(uint32_t modifiers, uint32_t keyCode);

/*
** Loader notifications. platLoaderAttach is called once when the library is
** loaded: it remembers the entry point and sends it the process attach (1).
** platLoaderWatchThread arranges that the entry point gets a thread detach
** (3) on the calling thread when that thread ends. platLoaderDetach, called
** when the library is unloaded, stops the watching and sends process detach (0).
*/
typedef int32_t(FLT_CALL *PlatEntryPoint)(FltValue instance, uint32_t reason, void *reserved);
enum {
  PLAT_PROCESS_DETACH = 0,
  PLAT_PROCESS_ATTACH = 1,
  PLAT_THREAD_ATTACH = 2,
  PLAT_THREAD_DETACH = 3
};
void platLoaderAttach(PlatEntryPoint entry, FltValue instance);
void platLoaderWatchThread(void);
void platLoaderDetach(void);
/*
** Routines that run around a fork of the process: prepare in the forking
** thread before it, parent and child after it on either side. They stay
** installed until the library is unloaded; one set per library.
** The platform's own locks are held across the fork too, taken after
** whatever prepare takes, so that a child finds none of them held.
*/
typedef void (*PlatForkRoutine)(void);
void platLoaderAtFork(PlatForkRoutine prepare, PlatForkRoutine parent, PlatForkRoutine child);
/* Takes (hold 1) or gives back (hold 0) the lock of the window manager and of
** the writable test's table; for the fork routines above. */
void platWindowHoldForFork(int32_t hold);
void platWritableHoldForFork(int32_t hold);

/* Tests only: make the next n calls of platTempPath or platIsWritable fail
** (platTempPath then writes nothing and answers 0; platIsWritable answers 0). */
void platTestFailTempPath(int32_t n);
void platTestFailWritable(int32_t n);

#ifdef __cplusplus
}
#endif

#endif /* XBM_PLATFORM_H */
