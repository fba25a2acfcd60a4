// loader.h -- loader notifications for a library's entry point.
//
// On Windows the system's loader calls the entry point itself, for every
// process and thread notification; the calls below that imitate it do
// nothing there. Elsewhere platLoaderAttach is called once when the library
// is loaded: it remembers the entry point and sends it the process attach (1).
// platLoaderWatchThread arranges that the entry point gets a thread detach
// (3) on the calling thread when that thread ends. When the library is
// unloaded the platform stops the watching and sends the process detach (0).
#ifndef XBM_PLATFORM_LOADER_H
#define XBM_PLATFORM_LOADER_H

#include <stdint.h>

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(FLT_CALL *PlatEntryPoint)(FltValue instance, uint32_t reason, void *reserved);
enum {
  PLAT_PROCESS_DETACH = 0,
  PLAT_PROCESS_ATTACH = 1,
  PLAT_THREAD_ATTACH = 2,
  PLAT_THREAD_DETACH = 3
};

// Not the platform's: the module's load routine, defined beside its entry
// point (context/entry.cpp). Where the platform imitates the loader, its load
// hook calls it once the library is loaded (at program start when linked
// statically); it installs the fork routines and calls platLoaderAttach.
// Every program and library that links the platform links the module too.
void ctxLibraryLoaded(void);
// The base address of the object that holds the platform's code: the library
// itself, or the program when linked statically.
FltValue platLibraryInstance(void);

void platLoaderAttach(PlatEntryPoint entry, FltValue instance);
void platLoaderWatchThread(void);
// Stops the watching and sends the process detach; the platform calls it when
// the library is unloaded.
void platLoaderDetach(void);

// The entry point has handled a thread detach (all false) or the unloading
// process detach (all true): the per-thread records of PLAT_THREAD_STATE
// (compiler.h) of the calling thread, or of every thread, are freed. Nothing
// of the module may reach them afterwards on those threads.
void platThreadStateEnded(bool all);

// Routines that run around a fork of the process: prepare in the forking
// thread before it, parent and child after it on either side. They stay
// installed until the library is unloaded; one set per library. The
// platform's own locks are held across the fork too, taken after whatever
// prepare takes, so that a child finds none of them held.
typedef void (*PlatForkRoutine)(void);
void platLoaderAtFork(PlatForkRoutine prepare, PlatForkRoutine parent, PlatForkRoutine child);

#ifdef __cplusplus
}
#endif

#endif  // XBM_PLATFORM_LOADER_H
