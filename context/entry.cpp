// DllMain: what the module does when the loader attaches it to the process,
// detaches it, or a watched thread ends. The platform's load and unload hooks
// reach it (loader.h).
#include "context/context.h"
#include "context/registry.h"
#include "platform/loader.h"

namespace {

// Process attaches not yet matched by a detach. Notifications that change it
// are serialised by the loader.
int32_t attachCount;

}  // namespace

int32_t FLT_CALL DllMain(FltValue instance, uint32_t reason, void *reserved) {
  (void)instance;
  (void)reserved;
  switch (reason) {
    case PLAT_PROCESS_ATTACH: attachCount++; break;
    case PLAT_THREAD_DETACH: regRelease(false); break;
    case PLAT_PROCESS_DETACH:
      if (--attachCount == 0) regRelease(true);
      break;
    default: break;
  }
  return 1;
}

// The library is loaded: the fork routines go in first, then the attach.
void platLibraryLoaded(void) {
  platLoaderAtFork(ctxForkPrepare, ctxForkParent, ctxForkChild);
  platLoaderAttach(DllMain, platLibraryInstance());
}
