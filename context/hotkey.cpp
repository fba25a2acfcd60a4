/*
** hotkey.cpp -- the hidden window that can hold hot key 555 for its thread.
** The window belongs to the thread that armed it; its procedure reads that
** thread's context without a lock. The module itself only ever tears the
** facility down (ctxDestroy).
*/
#include "context/context.h"
#include "platform/platform.h"

enum {
  HOTKEY_EX_STYLE = 8,            /* topmost */
  HOTKEY_WINDOW_SIZE = 20
};
static const uint32_t HOTKEY_STYLE = 0x80000000u;  /* popup, never shown */

int32_t registerHotKeyClass(void) {
  return platRegisterClass(HOTKEY_CLASS_NAME, hotKeyWindowProc, platMainModule());
}

void unregisterHotKeyClass(void) { platUnregisterClass(HOTKEY_CLASS_NAME, platMainModule()); }

/* The window is destroyed even when its hot key would not unregister. */
int32_t hotKeyRelease(ThreadContext *context) {
  PlatWindow window = context->hotKeyWindow;
  if (!window || !platIsWindow(window)) return FLT_HOTKEY_RELEASE_FAILED;
  int32_t unregistered = platUnregisterHotKey(window, HOTKEY_ID) > 0;
  platDestroyWindow(window);
  context->hotKeyWindow = nullptr;
  return unregistered ? FLT_SUCCESS : FLT_HOTKEY_RELEASE_FAILED;
}

/*
** Arms when keyCode and routine are both set, disarms otherwise. The shared
** fallback record is never armed: a thread without a context of its own gets
** the failure of the call's kind.
*/
int32_t hotKeyControl(int32_t keyCode, uint32_t modifiers, FltHotKeyRoutine routine,
                      FltValue userValue) {
  ThreadContext *ctx = ctxCurrent();
  int32_t arm = keyCode != 0 && routine != nullptr;
  if (ctx == ctxFallback()) return arm ? FLT_HOTKEY_CREATE_FAILED : FLT_HOTKEY_RELEASE_FAILED;
  if (!arm) return hotKeyRelease(ctx);
  if (ctx->hotKeyWindow) hotKeyRelease(ctx);
  ctx->hotKeyCode = keyCode;
  ctx->hotKeyModifiers = modifiers;
  ctx->hotKeyRoutine = routine;
  ctx->hotKeyUserValue = userValue;
  /* The creation message registers the hot key and fails the creation when
  ** the combination is refused. */
  ctx->hotKeyWindow = platCreateWindow(HOTKEY_EX_STYLE, HOTKEY_CLASS_NAME, HOTKEY_STYLE, 0, 0,
                                       HOTKEY_WINDOW_SIZE, HOTKEY_WINDOW_SIZE, platMainModule());
  return ctx->hotKeyWindow ? FLT_SUCCESS : FLT_HOTKEY_CREATE_FAILED;
}

intptr_t FLT_CALL hotKeyWindowProc(void *window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
  ThreadContext *ctx = ctxCurrent();
  switch (message) {
    case PLAT_MSG_CREATE:
      if (ctx->hotKeyCode > 0 &&
          !platRegisterHotKey(window, HOTKEY_ID, ctx->hotKeyModifiers, (uint32_t)ctx->hotKeyCode))
        return -1;
      return 0;
    case PLAT_MSG_HOTKEY:
      if (wParam == HOTKEY_ID && ctx->hotKeyRoutine &&
          ctx->hotKeyRoutine(ctx->hotKeyCode, ctx->hotKeyModifiers, ctx->hotKeyUserValue) != 1) {
        platDestroyWindow(window);
        /* The routine may have armed a new window meanwhile; that one stays. */
        if (ctx->hotKeyWindow == window) ctx->hotKeyWindow = nullptr;
      }
      return 0;
    default:
      return platDefWindowProc(window, message, wParam, lParam);
  }
}
