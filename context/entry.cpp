// DllMain: what the module does when the loader attaches it to the process,
// detaches it, or a thread ends. On Windows the system's loader calls it;
// elsewhere the platform's load and unload hooks do (loader.h).
#include "context/context.h"
#include "context/registry.h"
#include "platform/loader.h"

namespace {

// Process attaches not yet matched by a detach. Notifications that change it
// are serialised by the loader.
int32_t attachCount;

}  // namespace

// A process detach with reserved set comes at process exit: the other
// threads are gone already, perhaps holding a spin lock, and a cleanup could
// wait for ever. The process's memory goes with it, so nothing is released
// then. An unload (reserved null) drops every context.
int32_t FLT_CALL DllMain(FltValue instance, uint32_t reason, void *reserved) {
  (void)instance;
  switch (reason) {
    case PLAT_PROCESS_ATTACH: attachCount++; break;
    case PLAT_THREAD_DETACH:
      regRelease(false);
      platThreadStateEnded(false);
      break;
    case PLAT_PROCESS_DETACH:
      if (--attachCount == 0 && !reserved) {
        regRelease(true);
        platThreadStateEnded(true);
      }
      break;
    default: break;
  }
  return 1;
}

// The library is loaded (where the platform imitates the loader): the fork
// routines go in first, then the attach.
void ctxLibraryLoaded(void) {
  platLoaderAtFork(ctxForkPrepare, ctxForkParent, ctxForkChild);
  platLoaderAttach(DllMain, platLibraryInstance());
}
