/*
** layout.c -- compiled into the module as C11: the record layout checks of
** layout.h, and proof that the boundary headers are plain C.
*/
#include "filter/layout.h"

/* A caller-pops pointer type must differ from the boundary's routine types
** exactly when FLT_CALL selects the callee-pops convention (32-bit x86). */
#define XBM_IS_PLAIN(routineType, plainType) _Generic((routineType)0, plainType : 1, default : 0)
#if defined(__i386__)
#  define XBM_EXPECT_PLAIN 0
#else
#  define XBM_EXPECT_PLAIN 1
#endif
static_assert(XBM_IS_PLAIN(FltInfoEntry, FltStatus (*)(InfoRequest *)) == XBM_EXPECT_PLAIN,
              "entry points: wrong calling convention");
static_assert(XBM_IS_PLAIN(FltRowCallback, int32_t (*)(FltValue, ImageDesc *, const uint8_t *,
                                                       uint32_t, int32_t, int32_t, FltValue)) ==
                  XBM_EXPECT_PLAIN,
              "host routines: wrong calling convention");
static_assert(XBM_IS_PLAIN(FltCloseRoutine, int32_t (*)(StreamHandle, FltValue)) ==
                  XBM_EXPECT_PLAIN,
              "stream routines: wrong calling convention");
