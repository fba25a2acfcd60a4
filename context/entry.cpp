/*
** entry.cpp -- DllMain and the hooks through which the loader reaches it when
** the library is loaded and unloaded. The hooks are also linked into the
** static library, where they run at program start and exit.
*/
#include <dlfcn.h>

#include "context/context.h"
#include "platform/platform.h"

/* Process attaches not yet matched by a detach. Notifications that change
** it are serialised by the loader. */
static int32_t attachCount;

int32_t FLT_CALL DllMain(FltValue instance, uint32_t reason, void *reserved) {
  (void)instance;
  (void)reserved;
  switch (reason) {
    case PLAT_PROCESS_ATTACH:
      attachCount++;
      break;
    case PLAT_THREAD_DETACH:
      regRelease(0);
      break;
    case PLAT_PROCESS_DETACH:
      if (--attachCount == 0) regRelease(1);
      break;
    default:
      break;
  }
  return 1;
}

/* The base address of the object that holds this code: the library itself,
** or the program when linked statically. */
static FltValue entryInstance(void) {
  Dl_info info;
  if (dladdr((void *)&DllMain, &info) && info.dli_fbase) return (FltValue)info.dli_fbase;
  return platMainModule();
}

__attribute__((constructor)) static void entryLoaded(void) {
  platLoaderAtFork(ctxForkPrepare, ctxForkParent, ctxForkChild);
  platLoaderAttach(DllMain, entryInstance());
}

__attribute__((destructor)) static void entryUnloaded(void) { platLoaderDetach(); }
