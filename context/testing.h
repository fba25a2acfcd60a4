// testing.h -- the operations of the contexts, the registry and the hot-key
// window that only tests call: no file of the module includes it but the ones
// that define them (context.cpp, registry.cpp, hotkey.cpp).
#ifndef XBM_CONTEXT_TESTING_H
#define XBM_CONTEXT_TESTING_H

#include "context/registry.h"
#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

// Live contexts in the process.
int32_t ctxCount(void);

ContextSlot *regCreateSlot(RegDestroyRoutine destroyRoutine);
// true when slot was listed and is now gone, its entries dropped.
bool regDestroySlot(ContextSlot *slot);
// true when set; false when slot is not listed or no entry could be had.
bool regSetPayload(ContextSlot *slot, FltValue payload);
FltValue regGetPayload(ContextSlot *slot);

// Arms (routine set) or disarms the calling thread's hot-key window for the
// combination.
FltStatus hotKeyControl(int32_t keyCode, uint32_t modifiers, FltHotKeyRoutine routine,
                        FltValue userValue);

#ifdef __cplusplus
}
#endif

#endif  // XBM_CONTEXT_TESTING_H
