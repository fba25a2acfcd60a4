// The loader's notifications for the module linked into a test program on
// Windows: a program has no DllMain, so a TLS callback of the program hands
// the module's entry point the process and thread notifications the system
// sends. The module's own objects never carry one, or a DLL made of them
// would hear every notification twice.
#if defined(_WIN32)

#  include <windows.h>

#  include "filter/xbmfilter.h"

namespace {

void NTAPI programNotified(PVOID instance, DWORD reason, PVOID reserved) {
  DllMain(reinterpret_cast<FltValue>(instance), reason, reserved);
}

}  // namespace

// The runtime's TLS directory calls every callback placed between its
// .CRT$XLA and .CRT$XLZ markers; "used" keeps the linker from dropping it.
extern "C" __attribute__((section(".CRT$XLM"), used)) const PIMAGE_TLS_CALLBACK xbmProgramNotified =
    programNotified;

#endif
