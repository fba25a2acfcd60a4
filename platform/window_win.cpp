// The window manager on Windows: the calls go to the system's own. A window
// procedure of window.h has the system's WNDPROC signature and convention,
// and the two messages the module handles carry the system's numbers.
#include "platform/window.h"

#include <windows.h>

// Forwards class, window and hot-key calls to the ANSI Win32 functions, keeping no table or lock
// of its own. Null names and, except in platDefWindowProc, null handles are refused here, and
// success is reported as 1 or 0. Matching message numbers let procedures receive system messages
// untranslated.
static_assert(PLAT_MSG_CREATE == WM_CREATE && PLAT_MSG_HOTKEY == WM_HOTKEY, "message numbers");

namespace {

HINSTANCE instanceOf(FltValue instance) { return reinterpret_cast<HINSTANCE>(instance); }

HWND handleOf(PlatWindow window) { return static_cast<HWND>(window); }

}  // namespace

int32_t platRegisterClass(const char *className, PlatWindowProc proc, FltValue instance) {
  if (!className || !proc) return 0;
  WNDCLASSA cls = {};
  cls.lpfnWndProc = reinterpret_cast<WNDPROC>(proc);
  cls.hInstance = instanceOf(instance);
  cls.lpszClassName = className;
  // The result is an atom, 0 on failure, as when this instance already registered the name.
  return RegisterClassA(&cls) != 0;
}

int32_t platUnregisterClass(const char *className, FltValue instance) {
  if (!className) return 0;
  // Fails while a window of the class still exists, so destroy windows first.
  return UnregisterClassA(className, instanceOf(instance)) != 0;
}

PlatWindow platCreateWindow(uint32_t exStyle, const char *className, uint32_t style, int32_t x,
                            int32_t y, int32_t width, int32_t height, FltValue instance) {
  if (!className) return nullptr;
  // WM_CREATE reaches the procedure before this returns; an answer of -1 there yields null.
  return CreateWindowExA(exStyle, className, nullptr, style, x, y, width, height, nullptr, nullptr,
                         instanceOf(instance), nullptr);
}

int32_t platIsWindow(PlatWindow window) { return window && IsWindow(handleOf(window)); }

int32_t platDestroyWindow(PlatWindow window) {
  // The system refuses this from any thread but the window's creator.
  return window && DestroyWindow(handleOf(window)) ? 1 : 0;
}

intptr_t platDefWindowProc(PlatWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return DefWindowProcA(handleOf(window), message, wParam, lParam);
}

int32_t platRegisterHotKey(PlatWindow window, int32_t id, uint32_t modifiers, uint32_t keyCode) {
  // A null window would tie the hot key to the calling thread instead, hence the check.
  return window && RegisterHotKey(handleOf(window), id, modifiers, keyCode) ? 1 : 0;
}

int32_t platUnregisterHotKey(PlatWindow window, int32_t id) {
  return window && UnregisterHotKey(handleOf(window), id) ? 1 : 0;
}
