// The hidden window that can hold hot key 555 for its thread.
// The window belongs to the thread that armed it; its procedure reads that
// thread's context without a lock. The module itself only ever tears the
// facility down (ctxDestroy).
#include "context/hotkey.h"

#include "context/context.h"
#include "context/testing.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace {

constexpr uint32_t kHotKeyExStyle = 8;          // topmost
constexpr uint32_t kHotKeyStyle = 0x80000000u;  // popup, never shown
constexpr int32_t kHotKeyWindowSize = 20;

}  // namespace

bool registerHotKeyClass(void) {
  return platRegisterClass(HOTKEY_CLASS_NAME, hotKeyWindowProc, platMainModule()) != 0;
}

void unregisterHotKeyClass(void) { platUnregisterClass(HOTKEY_CLASS_NAME, platMainModule()); }

// The window is destroyed even when its hot key would not unregister.
FltStatus hotKeyRelease(ThreadContext *context) {
  PlatWindow window = context->hotKeyWindow;
  if (!window || !platIsWindow(window)) return FLT_HOTKEY_RELEASE_FAILED;
  const bool unregistered = platUnregisterHotKey(window, HOTKEY_ID) > 0;
  platDestroyWindow(window);
  context->hotKeyWindow = nullptr;
  return unregistered ? FLT_SUCCESS : FLT_HOTKEY_RELEASE_FAILED;
}

// Arms when keyCode and routine are both set, disarms otherwise. The shared
// fallback record is never armed: a thread without a context of its own gets
// the failure of the call's kind.
FltStatus hotKeyControl(int32_t keyCode, uint32_t modifiers, FltHotKeyRoutine routine,
                        FltValue userValue) {
  ThreadContext *ctx = ctxCurrent();
  const bool arm = keyCode != 0 && routine != nullptr;
  if (ctx == ctxFallback()) return arm ? FLT_HOTKEY_CREATE_FAILED : FLT_HOTKEY_RELEASE_FAILED;
  if (!arm) return hotKeyRelease(ctx);
  if (ctx->hotKeyWindow) hotKeyRelease(ctx);
  ctx->hotKeyCode = keyCode;
  ctx->hotKeyModifiers = modifiers;
  ctx->hotKeyRoutine = routine;
  ctx->hotKeyUserValue = userValue;
  // The creation message registers the hot key and fails the creation when
  // the combination is refused.
  ctx->hotKeyWindow = platCreateWindow(kHotKeyExStyle, HOTKEY_CLASS_NAME, kHotKeyStyle, 0, 0,
                                       kHotKeyWindowSize, kHotKeyWindowSize, platMainModule());
  return ctx->hotKeyWindow ? FLT_SUCCESS : FLT_HOTKEY_CREATE_FAILED;
}

// The context is looked up only for the two messages handled here: a real
// window manager also sends messages while ctxDestroy destroys the window
// under contextLock, when a lookup could try to create a context.
intptr_t FLT_CALL hotKeyWindowProc(void *window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
  ThreadContext *ctx = nullptr;
  switch (message) {
    case PLAT_MSG_CREATE:
      ctx = ctxCurrent();
      if (ctx->hotKeyCode > 0 && !platRegisterHotKey(window, HOTKEY_ID, ctx->hotKeyModifiers,
                                                     static_cast<uint32_t>(ctx->hotKeyCode)))
        return -1;
      return 0;
    case PLAT_MSG_HOTKEY:
      ctx = ctxCurrent();
      if (wParam == HOTKEY_ID && ctx->hotKeyRoutine &&
          ctx->hotKeyRoutine(ctx->hotKeyCode, ctx->hotKeyModifiers, ctx->hotKeyUserValue) != 1) {
        platDestroyWindow(window);
        // The routine may have armed a new window meanwhile; that one stays.
        if (ctx->hotKeyWindow == window) ctx->hotKeyWindow = nullptr;
      }
      return 0;
    default: return platDefWindowProc(window, message, wParam, lParam);
  }
}
