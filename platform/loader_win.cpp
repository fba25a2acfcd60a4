// Loader notifications on Windows: the system's loader calls the library's
// entry point for the process and for every thread, so nothing is imitated
// and nothing is counted twice. There is no fork.
#include "platform/loader.h"

#include <windows.h>

FltValue platLibraryInstance(void) {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&platLibraryInstance), &module);
  return reinterpret_cast<FltValue>(module);
}

void platLoaderAttach(PlatEntryPoint entry, FltValue instance) { (void)entry, (void)instance; }

void platLoaderWatchThread(void) {}

void platLoaderDetach(void) {}

void platLoaderAtFork(PlatForkRoutine prepare, PlatForkRoutine parent, PlatForkRoutine child) {
  (void)prepare, (void)parent, (void)child;
}
