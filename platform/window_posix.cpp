// A small in-process window manager: classes by (name,
// instance), windows with a window procedure, and one process-wide table of
// hot keys. One mutex guards the three lists; it is never held while a
// window procedure runs, so a procedure may call back in.
//
// A window handle is a serial number, never 0 and never given out twice, so
// a stale handle stays dead even when the allocator hands its old record's
// memory to a new window. Handles are looked up in the list of live windows
// and never dereferenced.
#include "platform/window.h"

#include "platform/internal.h"
#include "platform/testing.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct WinClass {
  struct WinClass *next;
  char *name;
  FltValue instance;
  PlatWindowProc proc;
};

struct WinWindow {
  struct WinWindow *next;
  uintptr_t handle;
  PlatWindowProc proc;  // copied from the class at creation
};

struct WinHotKey {
  struct WinHotKey *next;
  WinWindow *window;
  int32_t id;
  uint32_t modifiers;
  uint32_t keyCode;
};

pthread_mutex_t winMutex = PTHREAD_MUTEX_INITIALIZER;

WinClass *winClasses;
WinWindow *winWindows;
WinHotKey *winHotKeys;
uintptr_t winLastHandle;

// ---- helpers; the caller holds winMutex ----

WinClass **winFindClass(const char *name, FltValue instance) {
  WinClass **link = &winClasses;
  while (*link && ((*link)->instance != instance || strcmp((*link)->name, name) != 0))
    link = &(*link)->next;
  return link;
}

WinWindow **winFindWindow(PlatWindow window) {
  WinWindow **link = &winWindows;
  while (*link && (*link)->handle != reinterpret_cast<uintptr_t>(window)) link = &(*link)->next;
  return link;
}

// Unlinks a live window and every hot key it holds; the caller frees it.
void winUnlinkWindow(WinWindow **link) {
  WinWindow *window = *link;
  *link = window->next;
  WinHotKey **key = &winHotKeys;
  while (*key) {
    if ((*key)->window == window) {
      WinHotKey *dead = *key;
      *key = dead->next;
      free(dead);
    } else {
      key = &(*key)->next;
    }
  }
}

// ---- classes ----

}  // namespace

int32_t platRegisterClass(const char *className, PlatWindowProc proc, FltValue instance) {
  if (!className || !proc) return 0;
  WinClass *cls = static_cast<WinClass *>(calloc(1, sizeof(WinClass)));
  char *name = strdup(className);
  int32_t done = 0;
  pthread_mutex_lock(&winMutex);
  if (cls && name && !*winFindClass(className, instance)) {
    cls->name = name;
    cls->instance = instance;
    cls->proc = proc;
    cls->next = winClasses;
    winClasses = cls;
    done = 1;
  }
  pthread_mutex_unlock(&winMutex);
  if (!done) {
    free(name);
    free(cls);
  }
  return done;
}

int32_t platUnregisterClass(const char *className, FltValue instance) {
  if (!className) return 0;
  pthread_mutex_lock(&winMutex);
  WinClass **link = winFindClass(className, instance);
  WinClass *cls = *link;
  if (cls) *link = cls->next;
  pthread_mutex_unlock(&winMutex);
  if (!cls) return 0;
  free(cls->name);
  free(cls);
  return 1;
}

// ---- windows ----

PlatWindow platCreateWindow(uint32_t exStyle, const char *className, uint32_t style, int32_t x,
                            int32_t y, int32_t width, int32_t height, FltValue instance) {
  (void)exStyle, (void)style, (void)x, (void)y, (void)width, (void)height;
  if (!className) return nullptr;
  WinWindow *window = static_cast<WinWindow *>(calloc(1, sizeof(WinWindow)));
  if (!window) return nullptr;
  pthread_mutex_lock(&winMutex);
  const WinClass *cls = *winFindClass(className, instance);
  PlatWindowProc proc = cls ? cls->proc : nullptr;
  if (cls) {
    window->handle = ++winLastHandle;
    window->proc = proc;
    window->next = winWindows;
    winWindows = window;
  }
  pthread_mutex_unlock(&winMutex);
  if (!cls) {
    free(window);
    return nullptr;
  }
  PlatWindow handle = reinterpret_cast<PlatWindow>(window->handle);
  if (proc(handle, PLAT_MSG_CREATE, 0, 0) != -1) return handle;
  platDestroyWindow(handle);
  return nullptr;
}

int32_t platIsWindow(PlatWindow window) {
  if (!window) return 0;
  pthread_mutex_lock(&winMutex);
  int32_t live = *winFindWindow(window) != nullptr;
  pthread_mutex_unlock(&winMutex);
  return live;
}

int32_t platDestroyWindow(PlatWindow window) {
  if (!window) return 0;
  pthread_mutex_lock(&winMutex);
  WinWindow **link = winFindWindow(window);
  WinWindow *dead = *link;
  if (dead) winUnlinkWindow(link);
  pthread_mutex_unlock(&winMutex);
  free(dead);
  return dead != nullptr;
}

intptr_t platDefWindowProc(PlatWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  (void)window, (void)message, (void)wParam, (void)lParam;
  return 0;
}

// ---- hot keys ----

int32_t platRegisterHotKey(PlatWindow window, int32_t id, uint32_t modifiers, uint32_t keyCode) {
  WinHotKey *key = static_cast<WinHotKey *>(calloc(1, sizeof(WinHotKey)));
  if (!key) return 0;
  int32_t done = 0;
  pthread_mutex_lock(&winMutex);
  WinWindow *owner = window ? *winFindWindow(window) : nullptr;
  if (owner) {
    done = 1;
    for (const WinHotKey *k = winHotKeys; k; k = k->next)
      if (k->modifiers == modifiers && k->keyCode == keyCode) done = 0;
  }
  if (done) {
    key->window = owner;
    key->id = id;
    key->modifiers = modifiers;
    key->keyCode = keyCode;
    key->next = winHotKeys;
    winHotKeys = key;
  }
  pthread_mutex_unlock(&winMutex);
  if (!done) free(key);
  return done;
}

int32_t platUnregisterHotKey(PlatWindow window, int32_t id) {
  pthread_mutex_lock(&winMutex);
  WinHotKey **link = &winHotKeys;
  while (*link &&
         ((*link)->window->handle != reinterpret_cast<uintptr_t>(window) || (*link)->id != id))
    link = &(*link)->next;
  WinHotKey *dead = *link;
  if (dead) *link = dead->next;
  pthread_mutex_unlock(&winMutex);
  free(dead);
  return dead != nullptr;
}

int32_t platDeliverHotKey(uint32_t modifiers, uint32_t keyCode) {
  pthread_mutex_lock(&winMutex);
  const WinHotKey *key = winHotKeys;
  while (key && (key->modifiers != modifiers || key->keyCode != keyCode)) key = key->next;
  PlatWindow window = key ? reinterpret_cast<PlatWindow>(key->window->handle) : nullptr;
  PlatWindowProc proc = key ? key->window->proc : nullptr;
  uintptr_t id = key ? static_cast<uintptr_t>(static_cast<uint32_t>(key->id)) : 0;
  pthread_mutex_unlock(&winMutex);
  if (!proc) return 0;
  // The second parameter carries the key code above the modifiers.
  proc(window, PLAT_MSG_HOTKEY, id,
       static_cast<intptr_t>((static_cast<uintptr_t>(keyCode) << 16) | (modifiers & 0xffffu)));
  return 1;
}

void platWindowHoldForFork(bool hold) {
  if (hold)
    pthread_mutex_lock(&winMutex);
  else
    pthread_mutex_unlock(&winMutex);
}
