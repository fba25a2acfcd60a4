// window.h -- the window manager: window classes by name and instance,
// windows with a window procedure, hot keys per window. On Windows the
// system's; elsewhere a small in-process one with one process-wide table of
// hot keys. Messages delivered: PLAT_MSG_CREATE during
// platCreateWindow (an answer of -1 makes the creation fail), PLAT_MSG_HOTKEY
// by the system, or by platDeliverHotKey (testing.h). Destroying a window delivers nothing.
#ifndef XBM_PLATFORM_WINDOW_H
#define XBM_PLATFORM_WINDOW_H

#include <stdint.h>

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *PlatWindow;
typedef intptr_t(FLT_CALL *PlatWindowProc)(PlatWindow window, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam);
enum { PLAT_MSG_CREATE = 1, PLAT_MSG_HOTKEY = 786 };

// 1 when the class was registered, 0 when the name is taken for this instance
// or arguments are missing.
int32_t platRegisterClass(const char *className, PlatWindowProc proc, FltValue instance);
// 1 when the class was removed, 0 when it was not registered.
int32_t platUnregisterClass(const char *className, FltValue instance);
// A new window of a registered class, or null (no class, no memory, or the
// creation message answered -1). The window belongs to the calling thread.
PlatWindow platCreateWindow(uint32_t exStyle, const char *className, uint32_t style, int32_t x,
                            int32_t y, int32_t width, int32_t height, FltValue instance);
// Non-zero while window names a live window.
int32_t platIsWindow(PlatWindow window);
// Removes the window and the hot keys it holds; 1 done, 0 not a window.
int32_t platDestroyWindow(PlatWindow window);
// The default answer to a message: 0.
intptr_t platDefWindowProc(PlatWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// 1 when (modifiers, keyCode) is now held by window under id; 0 when the
// window is not live or another registration holds the combination.
int32_t platRegisterHotKey(PlatWindow window, int32_t id, uint32_t modifiers, uint32_t keyCode);
// 1 when window held id and no longer does, 0 otherwise.
int32_t platUnregisterHotKey(PlatWindow window, int32_t id);

#ifdef __cplusplus
}
#endif

#endif  // XBM_PLATFORM_WINDOW_H
