/*
** layout.h -- compile-time checks that pin the records shared with hosts
** (filter/xbmfilter.h) to their byte layout, and the macros that state them
** (the registry checks its own records with them). Hosts built from other sources
** depend on these offsets, so any change to a record must fail the build
** here first.
**
** The expected numbers are written out for each build on purpose: the 32-bit
** build is the one hosts load (pointers, FltValue and handles four bytes,
** callee-pops calls); the 64-bit build keeps the same field order with
** pointer-width values eight bytes. Included by filter/layout.c (as C, which
** also proves the headers are valid C) and by the layout tests (as C++).
*/
#ifndef XBM_LAYOUT_H
#define XBM_LAYOUT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#  include <assert.h> /* static_assert */
#endif

#include "filter/xbmfilter.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
#  define XBM_LAYOUT_PICK(bytes32, bytes64) (bytes32)
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#  define XBM_LAYOUT_PICK(bytes32, bytes64) (bytes64)
#else
#  error "records are laid out for 32-bit and 64-bit builds only"
#endif

#define XBM_FIELD_SIZE(type, field) sizeof(((type *)0)->field)

/* A field at a fixed offset with a fixed width, in each build. */
#define XBM_CHECK_FIELD(type, field, offset32, offset64, width32, width64)        \
  static_assert(offsetof(type, field) == XBM_LAYOUT_PICK(offset32, offset64),     \
                #type "." #field " moved");                                       \
  static_assert(XBM_FIELD_SIZE(type, field) == XBM_LAYOUT_PICK(width32, width64), \
                #type "." #field " changed width")
/* A 32-bit value: four bytes in both builds. */
#define XBM_CHECK_WORD(type, field, offset32, offset64) \
  XBM_CHECK_FIELD(type, field, offset32, offset64, 4, 4)
/* A pointer or FltValue: four bytes in the 32-bit build. */
#define XBM_CHECK_PTR(type, field, offset32, offset64) \
  XBM_CHECK_FIELD(type, field, offset32, offset64, 4, 8)
#define XBM_CHECK_SIZE(type, size32, size64) \
  static_assert(sizeof(type) == XBM_LAYOUT_PICK(size32, size64), "size of " #type " changed")

/* ---- scalar types of the boundary ---- */
static_assert(sizeof(FltStatus) == 4, "FltStatus is a signed 32-bit value");
static_assert(sizeof(StreamHandle) == 4, "StreamHandle is a signed 32-bit value");
static_assert(sizeof(FltValue) == XBM_LAYOUT_PICK(4, 8), "FltValue is pointer-width");
static_assert(sizeof(void *) == XBM_LAYOUT_PICK(4, 8), "pointer width");
static_assert(sizeof(FltOpenRoutine) == XBM_LAYOUT_PICK(4, 8), "routine pointer width");
static_assert(sizeof(FltRowCallback) == XBM_LAYOUT_PICK(4, 8), "routine pointer width");
static_assert(sizeof(FltConvertStart) == XBM_LAYOUT_PICK(4, 8), "routine pointer width");
static_assert(sizeof(FltInfoEntry) == XBM_LAYOUT_PICK(4, 8), "routine pointer width");

/* ---- HostSettings, also the module's thread context: every field ---- */
XBM_CHECK_WORD(HostSettings, reservedHead, 0, 0);
XBM_CHECK_PTR(HostSettings, openRoutine, 4, 4);
XBM_CHECK_PTR(HostSettings, readRoutine, 8, 12);
XBM_CHECK_PTR(HostSettings, writeRoutine, 12, 20);
XBM_CHECK_PTR(HostSettings, seekRoutine, 16, 28);
XBM_CHECK_PTR(HostSettings, closeRoutine, 20, 36);
XBM_CHECK_PTR(HostSettings, openUserData, 24, 44);
XBM_CHECK_PTR(HostSettings, readUserData, 28, 52);
XBM_CHECK_PTR(HostSettings, writeUserData, 32, 60);
XBM_CHECK_PTR(HostSettings, seekUserData, 36, 68);
XBM_CHECK_PTR(HostSettings, closeUserData, 40, 76);
XBM_CHECK_WORD(HostSettings, copiedSetting1, 44, 84);
XBM_CHECK_WORD(HostSettings, copiedSetting2, 48, 88);
XBM_CHECK_WORD(HostSettings, copiedSetting3, 52, 92);
XBM_CHECK_WORD(HostSettings, copiedSetting4, 56, 96);
XBM_CHECK_WORD(HostSettings, localSetting1, 60, 100);
XBM_CHECK_WORD(HostSettings, localSetting2, 64, 104);
XBM_CHECK_WORD(HostSettings, localSetting3, 68, 108);
XBM_CHECK_WORD(HostSettings, localSetting4, 72, 112);
XBM_CHECK_WORD(HostSettings, localSetting5, 76, 116);
XBM_CHECK_FIELD(HostSettings, tempPath, 80, 120, 260, 260);
XBM_CHECK_FIELD(HostSettings, reservedMiddle, 340, 380, 16, 16);
XBM_CHECK_PTR(HostSettings, hotKeyWindow, 356, 396);
XBM_CHECK_WORD(HostSettings, hotKeyCode, 360, 404);
XBM_CHECK_WORD(HostSettings, hotKeyModifiers, 364, 408);
XBM_CHECK_PTR(HostSettings, hotKeyRoutine, 368, 412);
XBM_CHECK_PTR(HostSettings, hotKeyUserValue, 372, 420);
XBM_CHECK_FIELD(HostSettings, reservedTail, 376, 428, 12, 12);
XBM_CHECK_WORD(HostSettings, kernelValue, 388, 440);
XBM_CHECK_SIZE(HostSettings, 392, 444);

/* ---- ImageDesc: the fields the module and the kernel read or write ---- */
XBM_CHECK_WORD(ImageDesc, width, 4, 8);
XBM_CHECK_WORD(ImageDesc, height, 8, 12);
XBM_CHECK_WORD(ImageDesc, descCode1, 16, 20);
XBM_CHECK_WORD(ImageDesc, orientation, 24, 28);
XBM_CHECK_WORD(ImageDesc, descCode2, 28, 32);
XBM_CHECK_WORD(ImageDesc, colorCount, 32, 36);
XBM_CHECK_FIELD(ImageDesc, colorTable, 36, 40, 8, 8);
XBM_CHECK_SIZE(ImageDesc, 44, 48);

/* ---- FileInfo: the fields fltInfo writes ---- */
XBM_CHECK_WORD(FileInfo, format, 4, 8);
XBM_CHECK_WORD(FileInfo, width, 12, 16);
XBM_CHECK_WORD(FileInfo, height, 16, 20);
XBM_CHECK_WORD(FileInfo, bitsPerPixel, 20, 24);
XBM_CHECK_WORD(FileInfo, imageSize, 28, 32);
XBM_CHECK_WORD(FileInfo, infoCode1, 36, 40);
XBM_CHECK_WORD(FileInfo, infoCode2, 40, 44);
XBM_CHECK_SIZE(FileInfo, 52, 56);

/* ---- LoadRequest ---- */
XBM_CHECK_PTR(LoadRequest, fileName, 0, 0);
XBM_CHECK_PTR(LoadRequest, image, 4, 8);
XBM_CHECK_PTR(LoadRequest, rowCallback, 12, 24);
XBM_CHECK_PTR(LoadRequest, hostValue, 16, 32);
XBM_CHECK_PTR(LoadRequest, callbackData, 24, 48);
XBM_CHECK_PTR(LoadRequest, settings, 32, 64);
XBM_CHECK_SIZE(LoadRequest, 36, 72);

/* ---- InfoRequest ---- */
XBM_CHECK_WORD(InfoRequest, handle, 4, 8);
XBM_CHECK_PTR(InfoRequest, info, 8, 12);
XBM_CHECK_PTR(InfoRequest, settings, 16, 28);
XBM_CHECK_SIZE(InfoRequest, 20, 36);

/* ---- SaveRequest ---- */
XBM_CHECK_PTR(SaveRequest, fileName, 0, 0);
XBM_CHECK_PTR(SaveRequest, image, 4, 8);
XBM_CHECK_WORD(SaveRequest, bitsPerPixel, 8, 16);
XBM_CHECK_PTR(SaveRequest, hostValue, 16, 28);
XBM_CHECK_PTR(SaveRequest, hostData1, 20, 36);
XBM_CHECK_PTR(SaveRequest, hostData2, 24, 44);
XBM_CHECK_PTR(SaveRequest, convertStart, 32, 60);
XBM_CHECK_PTR(SaveRequest, convertEnd, 36, 68);
XBM_CHECK_PTR(SaveRequest, convertRow, 40, 76);
XBM_CHECK_PTR(SaveRequest, settings, 48, 92);
XBM_CHECK_SIZE(SaveRequest, 52, 100);

#endif /* XBM_LAYOUT_H */
