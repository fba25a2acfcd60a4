// Loader notifications for a library entry point. The process attach and
// detach come from the library's load and unload hooks (constructor and
// destructor); a thread's detach comes from the destructor of a
// thread-specific key that is set for every thread asked to be watched.
#include "platform/loader.h"

#include "platform/internal.h"
#include "platform/platform.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {

PlatEntryPoint loaderEntry;
FltValue loaderInstance;
pthread_key_t loaderKey;
bool loaderKeyLive;  // between attach and detach

void loaderThreadEnded(void *value) {
  (void)value;
  loaderEntry(loaderInstance, PLAT_THREAD_DETACH, nullptr);
}

// The library's fork routines, wrapped so that the platform's locks come last
// in the order: the library's locks are held while it calls into the window
// manager, never the other way round. The C library takes the handlers away
// when the library is unloaded.
PlatForkRoutine forkPrepare, forkParent, forkChild;

void loaderForkPrepare(void) {
  forkPrepare();
  platWindowHoldForFork(true);
  platWritableHoldForFork(true);
}

void loaderForkParent(void) {
  platWritableHoldForFork(false);
  platWindowHoldForFork(false);
  forkParent();
}

void loaderForkChild(void) {
  platWritableHoldForFork(false);
  platWindowHoldForFork(false);
  forkChild();
}

__attribute__((constructor)) void loaderLibraryLoaded(void) { ctxLibraryLoaded(); }

__attribute__((destructor)) void loaderLibraryUnloaded(void) { platLoaderDetach(); }

}  // namespace

FltValue platLibraryInstance(void) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&platLibraryInstance), &info) && info.dli_fbase)
    return reinterpret_cast<FltValue>(info.dli_fbase);
  return platMainModule();
}

void platLoaderAttach(PlatEntryPoint entry, FltValue instance) {
  loaderEntry = entry;
  loaderInstance = instance;
  loaderKeyLive = pthread_key_create(&loaderKey, loaderThreadEnded) == 0;
  entry(instance, PLAT_PROCESS_ATTACH, nullptr);
}

void platLoaderWatchThread(void) {
  // Any non-null value makes the destructor run for this thread.
  if (loaderKeyLive && !pthread_getspecific(loaderKey)) pthread_setspecific(loaderKey, &loaderKey);
}

// Deleting the key first keeps threads that end later from running the
// destructor, which may by then lie in unloaded code.
void platLoaderDetach(void) {
  if (loaderKeyLive) pthread_key_delete(loaderKey);
  loaderKeyLive = false;
  if (loaderEntry) loaderEntry(loaderInstance, PLAT_PROCESS_DETACH, nullptr);
}

void platLoaderAtFork(PlatForkRoutine prepare, PlatForkRoutine parent, PlatForkRoutine child) {
  forkPrepare = prepare;
  forkParent = parent;
  forkChild = child;
  pthread_atfork(loaderForkPrepare, loaderForkParent, loaderForkChild);
}

// thread_local records live until after the thread-end notifications and go
// with the thread.
void platThreadStateEnded(bool all) { (void)all; }
