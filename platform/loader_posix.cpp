/*
** loader_posix.cpp -- loader notifications for a library entry point. The
** process attach and detach come from the library's load and unload hooks;
** a thread's detach comes from the destructor of a thread-specific key that
** is set for every thread asked to be watched.
*/
#include <pthread.h>

#include "platform/platform.h"

static PlatEntryPoint loaderEntry;
static FltValue loaderInstance;
static pthread_key_t loaderKey;
static int32_t loaderKeyLive;   /* 1 between attach and detach */

static void loaderThreadEnded(void *value) {
  (void)value;
  loaderEntry(loaderInstance, PLAT_THREAD_DETACH, nullptr);
}

void platLoaderAttach(PlatEntryPoint entry, FltValue instance) {
  loaderEntry = entry;
  loaderInstance = instance;
  loaderKeyLive = pthread_key_create(&loaderKey, loaderThreadEnded) == 0;
  entry(instance, PLAT_PROCESS_ATTACH, nullptr);
}

void platLoaderWatchThread(void) {
  /* Any non-null value makes the destructor run for this thread. */
  if (loaderKeyLive && !pthread_getspecific(loaderKey))
    pthread_setspecific(loaderKey, (void *)&loaderKey);
}

/* Deleting the key first keeps threads that end later from running the
** destructor, which may by then lie in unloaded code. */
void platLoaderDetach(void) {
  if (loaderKeyLive) pthread_key_delete(loaderKey);
  loaderKeyLive = 0;
  if (loaderEntry) loaderEntry(loaderInstance, PLAT_PROCESS_DETACH, nullptr);
}

/* The library's fork routines, wrapped so that the platform's locks come
** last in the order: the library's locks are held while it calls into the
** window manager, never the other way round. The C library takes the
** handlers away when the library is unloaded. */
static PlatForkRoutine forkPrepare, forkParent, forkChild;

static void loaderForkPrepare(void) {
  forkPrepare();
  platWindowHoldForFork(1);
  platWritableHoldForFork(1);
}

static void loaderForkParent(void) {
  platWritableHoldForFork(0);
  platWindowHoldForFork(0);
  forkParent();
}

static void loaderForkChild(void) {
  platWritableHoldForFork(0);
  platWindowHoldForFork(0);
  forkChild();
}

void platLoaderAtFork(PlatForkRoutine prepare, PlatForkRoutine parent, PlatForkRoutine child) {
  forkPrepare = prepare;
  forkParent = parent;
  forkChild = child;
  pthread_atfork(loaderForkPrepare, loaderForkParent, loaderForkChild);
}
