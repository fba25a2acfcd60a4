// testing.h -- controls for tests only: no file of the module includes it.
#ifndef XBM_PLATFORM_TESTING_H
#define XBM_PLATFORM_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Make the next n calls of platTempPath or platIsWritable fail (platTempPath
// then writes nothing and answers 0; platIsWritable answers false).
void platTestFailTempPath(int32_t n);
void platTestFailWritable(int32_t n);

#if !defined(_WIN32)
// As if the combination were pressed (window.h): sends PLAT_MSG_HOTKEY (wParam = id) to
// the window that holds it, on the calling thread. 1 when one held it. The
// in-process window manager only: on Windows a press comes from the system.
int32_t platDeliverHotKey(uint32_t modifiers, uint32_t keyCode);
#endif

#if defined(_WIN32)
// Per-thread record blocks of PLAT_THREAD_STATE (compiler.h) now allocated.
int32_t platTestThreadStates(void);
#endif

#ifdef __cplusplus
}
#endif

#endif  // XBM_PLATFORM_TESTING_H
