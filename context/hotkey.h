// hotkey.h -- the hidden window that can hold hot key 555 for its thread.
#ifndef XBM_CONTEXT_HOTKEY_H
#define XBM_CONTEXT_HOTKEY_H

#include "context/context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOTKEY_CLASS_NAME "MirelGlobalHotKeyClass"
enum { HOTKEY_ID = 555 };

// true when this call registered the window class.
bool registerHotKeyClass(void);
void unregisterHotKeyClass(void);
intptr_t FLT_CALL hotKeyWindowProc(void *window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);
// Disarms the given context's window: FLT_SUCCESS, or FLT_HOTKEY_RELEASE_FAILED.
FltStatus hotKeyRelease(ThreadContext *context);

#ifdef __cplusplus
}
#endif

#endif  // XBM_CONTEXT_HOTKEY_H
