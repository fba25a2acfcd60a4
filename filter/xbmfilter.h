/*
** xbmfilter.h -- the boundary between an imaging toolkit and the XBM filter
** module: request records, host routine types, the settings block and the
** status values. Plain C; a host written in C or C++ includes this header
** alone and finds the four entry points by name at run time (on Windows by
** name or by number: DllMain 1, fltInfo 100, fltLoad 101, fltSave 102).
**
** Every record here is byte-packed: each field starts where the one before it
** ends. Fields named host* belong to the host; the module neither reads nor
** writes them. Values the module calls 32-bit are int32_t/uint32_t; values a
** host may use to carry a pointer are FltValue, which is pointer-width (four
** bytes on a 32-bit build, as the boundary was first drawn).
*/
#ifndef XBMFILTER_H
#define XBMFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The platform's standard convention, in which the callee removes its
** arguments, on 32-bit x86; the one convention of the ABI elsewhere. Every
** entry point, host routine, stream routine and kernel operation uses it. */
#if defined(__i386__) || defined(_M_IX86)
#  if defined(_MSC_VER)
#    define FLT_CALL __stdcall
#  else
#    define FLT_CALL __attribute__((stdcall))
#  endif
#else
#  define FLT_CALL
#endif

/* Marks the module's entry points; everything else in it is hidden. On
** Windows the module's own build defines XBMFILTER_BUILD and exports; a host
** that declares the entry points imports them. */
#if defined(_WIN32)
#  if defined(XBMFILTER_BUILD)
#    define FLT_EXPORT __declspec(dllexport)
#  else
#    define FLT_EXPORT __declspec(dllimport)
#  endif
#else
#  define FLT_EXPORT __attribute__((visibility("default")))
#endif

typedef int32_t FltStatus;    /* 1 success, negative failure, or a host routine's own answer */
typedef uintptr_t FltValue;   /* a host's value that may carry a pointer */
typedef int32_t StreamHandle; /* from the open routine; -1 means nothing was opened */

/* Every status the module itself produces: name, value, what it means. */
#define FLT_STATUS_MAP(XX)                                                               \
  XX(FLT_SUCCESS, 1, "success")                                                          \
  XX(FLT_NO_MEMORY, -1, "out of memory")                                                 \
  XX(FLT_NO_BUFFER, -3, "no memory for a staging buffer")                                \
  XX(FLT_SEEK_FAILED, -4, "the file cannot be positioned")                               \
  XX(FLT_WRITE_FAILED, -5, "the file cannot be written")                                 \
  XX(FLT_READ_FAILED, -7, "the file cannot be read")                                     \
  XX(FLT_NO_FILE_NAME, -8, "no file name given")                                         \
  XX(FLT_NOT_XBM, -9, "not an XBM image")                                                \
  XX(FLT_OPEN_FAILED, -10, "the file cannot be opened")                                  \
  XX(FLT_NO_REQUEST, -13, "no request given")                                            \
  XX(FLT_BAD_DEPTH, -27, "only 1 bit per pixel can be saved")                            \
  XX(FLT_BAD_BUFFER, -34, "the row length does not match the image width")               \
  XX(FLT_BAD_TEXT, -37, "the text ends before the image is complete or is not XBM text") \
  XX(FLT_HOTKEY_RELEASE_FAILED, -312, "no hot key to release")                           \
  XX(FLT_HOTKEY_CREATE_FAILED, -313, "the hot-key window cannot be created")

/* The formatter would take the expanded list for a statement. */
/* clang-format off */
enum {
#define FLT_STATUS_ENUM(name, value, text) name = value,
  FLT_STATUS_MAP(FLT_STATUS_ENUM)
#undef FLT_STATUS_ENUM
  FLT_STATUS_END_ = 0
};
/* clang-format on */

/* Open flags and modes, those of the platform's low-level open call. */
enum {
  FLT_OPEN_READ = 0,       /* read only */
  FLT_OPEN_READ_WRITE = 2, /* read and write */
  FLT_OPEN_CREATE = 256,   /* create the file if it is missing */
  FLT_OPEN_TRUNCATE = 512, /* cut an existing file to length 0 */
  FLT_MODE_READABLE = 256,
  FLT_MODE_WRITABLE = 128
};

/* Seek origins. */
enum { FLT_SEEK_SET = 0, FLT_SEEK_CUR = 1 };

/* Row callback flags: the two low bits are always set. */
enum { FLT_ROW_ALWAYS = 3, FLT_ROW_FIRST = 4, FLT_ROW_LAST = 8 };

/* The format identifier written to FileInfo.format. */
enum { FLT_FORMAT_XBM = 110 };

/* What a fresh context holds in copiedSetting1 to 4, for hosts that hand
** the module the defaults in a settings block of their own. */
enum {
  FLT_FRESH_SETTING1 = 7,
  FLT_FRESH_SETTING2 = 150,
  FLT_FRESH_SETTING3 = 150,
  FLT_FRESH_SETTING4 = 1
};

/* Longest C identifier a save writes: with one more character the array
** opening "static unsigned char <id>_bits[] = { " becomes a line of 255
** characters, longer than the reader accepts (the writer's header.cpp ties the
** two). Longer names are cut here. */
enum { FLT_IDENTIFIER_MAX = 221 };

#pragma pack(push, 1)

/*
** Stream routines. The module passes the arguments it was given and appends
** the routine's user-data value last. Contracts:
**   open:  a handle, or -1 when nothing was opened. flags and mode use the
**          FLT_OPEN_ and FLT_MODE_ encodings.
**   read:  the number of bytes placed in buffer (at most count), 0 at the end
**          of the data, -1 on error. The buffer is the caller's. Fewer bytes
**          than asked are taken as the end of the data: a routine fills the
**          whole count unless the data ends first.
**   write: the number of bytes taken; fewer than count (or negative) means
**          the write failed.
**   seek:  the new position from the start of the file, negative on failure.
**          origin is FLT_SEEK_SET or FLT_SEEK_CUR; seek(h, 0, FLT_SEEK_CUR)
**          asks for the position without moving.
**   close: 0 or more on success, negative when data could not be written.
*/
typedef StreamHandle(FLT_CALL *FltOpenRoutine)(const char *path, int32_t flags, int32_t mode,
                                               FltValue userData);
typedef int32_t(FLT_CALL *FltReadRoutine)(StreamHandle handle, void *buffer, int32_t count,
                                          FltValue userData);
typedef int32_t(FLT_CALL *FltWriteRoutine)(StreamHandle handle, const void *buffer, int32_t count,
                                           FltValue userData);
typedef int32_t(FLT_CALL *FltSeekRoutine)(StreamHandle handle, int32_t offset, int32_t origin,
                                          FltValue userData);
typedef int32_t(FLT_CALL *FltCloseRoutine)(StreamHandle handle, FltValue userData);

/* Called when an armed hot key fires; an answer other than 1 drops the window. */
typedef int32_t(FLT_CALL *FltHotKeyRoutine)(int32_t keyCode, uint32_t modifiers,
                                            FltValue userValue);

/*
** The host's settings block, and the module's per-thread copy of it (one
** record type). Of a host's block the module reads only the fourteen fields
** from openRoutine to copiedSetting4, and kernelValue; a host that passes a
** block fills all five routine fields with callable routines.
*/
typedef struct HostSettings {
  int32_t reservedHead;
  FltOpenRoutine openRoutine;
  FltReadRoutine readRoutine;
  FltWriteRoutine writeRoutine;
  FltSeekRoutine seekRoutine;
  FltCloseRoutine closeRoutine;
  FltValue openUserData;  /* last argument of openRoutine */
  FltValue readUserData;  /* last argument of readRoutine */
  FltValue writeUserData; /* last argument of writeRoutine */
  FltValue seekUserData;  /* last argument of seekRoutine */
  FltValue closeUserData; /* last argument of closeRoutine */
  int32_t copiedSetting1; /* carried, not interpreted; 7 in a new context */
  int32_t copiedSetting2; /* 150 */
  int32_t copiedSetting3; /* 150 */
  int32_t copiedSetting4; /* 1 */
  int32_t localSetting1;  /* not copied from the host; 2147483647 */
  int32_t localSetting2;  /* 0 */
  int32_t localSetting3;  /* 0 */
  int32_t localSetting4;  /* -100 */
  int32_t localSetting5;  /* 1 */
  char tempPath[260];     /* temporary-files directory, final separator included */
  int32_t reservedMiddle[4];
  void *hotKeyWindow; /* the hidden hot-key window, null when there is none */
  int32_t hotKeyCode; /* registered only when greater than 0 */
  uint32_t hotKeyModifiers;
  FltHotKeyRoutine hotKeyRoutine;
  FltValue hotKeyUserValue;
  int32_t reservedTail[3];
  int32_t kernelValue; /* a host's value goes to the kernel, never into a context */
} HostSettings;

/* A settings block as a fresh context holds its copied part: copiedSetting1
** to 4 at the FLT_FRESH_SETTING values, every other field zero. The host then
** fills in its five routines and their user data, and sets kernelValue
** itself. */
static inline HostSettings fltFreshSettings(void) {
#ifdef __cplusplus
  HostSettings settings = {};
#else
  HostSettings settings = {0};
#endif
  settings.copiedSetting1 = FLT_FRESH_SETTING1;
  settings.copiedSetting2 = FLT_FRESH_SETTING2;
  settings.copiedSetting3 = FLT_FRESH_SETTING3;
  settings.copiedSetting4 = FLT_FRESH_SETTING4;
  return settings;
}

/*
** The host's bitmap descriptor. The module reads width and height and writes
** descCode1, orientation and descCode2. The colour table is set through the
** kernel's palette operation; the kernel that ships with this project keeps it
** in colorCount and colorTable.
*/
typedef struct ImageDesc {
  FltValue hostHandle;      /* host field: the host's own handle of the bitmap */
  int32_t width;            /* pixels per row of the picture */
  int32_t height;           /* rows of the picture */
  int32_t hostStride;       /* host field: bytes per stored row, the host's business */
  int32_t descCode1;        /* written by a load: 2 */
  int32_t hostBitCount;     /* host field: bits per pixel of the host's storage */
  int32_t orientation;      /* 1: stored row 0 is the top row; 5..8: stored rows are columns */
  int32_t descCode2;        /* written by a load: 2 */
  int32_t colorCount;       /* host field: entries in colorTable (set by the kernel) */
  uint8_t colorTable[2][4]; /* host field: red, green, blue, reserved, per entry */
} ImageDesc;

/* Stored rows of a descriptor: its width when each stored row is a column of
** the picture (orientation 5 to 8), else its height. Loads and saves both
** count rows this way. */
static inline int32_t fltRowCount(const ImageDesc *image) {
  return image->orientation >= 5 && image->orientation <= 8 ? image->width : image->height;
}

/* The record fltInfo fills. Only the fields named below are written. */
typedef struct FileInfo {
  FltValue hostHandle;     /* host field */
  int32_t format;          /* written: FLT_FORMAT_XBM */
  int32_t hostFlags;       /* host field */
  int32_t width;           /* written: as the file gives it, sign included */
  int32_t height;          /* written: as the file gives it, sign included */
  int32_t bitsPerPixel;    /* written: 1 */
  int32_t hostPlanes;      /* host field */
  uint32_t imageSize;      /* written: rows padded to 4 bytes, times height, wrapping */
  int32_t hostCompression; /* host field */
  int32_t infoCode1;       /* written: 1 */
  int32_t infoCode2;       /* written: 0 */
  int32_t hostReserved[2]; /* host fields */
} FileInfo;

/*
** Receives each decoded row: (width + 7) / 8 bytes, first pixel in the most
** significant bit, a set bit selecting colour entry 1 (black). The row belongs
** to the module and is valid during the call only. flags holds FLT_ROW_ALWAYS,
** plus FLT_ROW_FIRST on row 0 and FLT_ROW_LAST on the image's final row.
** Answer 1 to go on; any other answer ends the load and becomes its status.
*/
typedef int32_t(FLT_CALL *FltRowCallback)(FltValue callbackData, ImageDesc *image,
                                          const uint8_t *row, uint32_t flags, int32_t rowIndex,
                                          int32_t rowCount, FltValue hostValue);

/*
** The save routines. convertStart prepares the image as packed 1-bit rows and
** sets the three pointers (prepared descriptor, row buffer of at least
** (width + 7) / 8 bytes of the prepared descriptor, colour record of at least
** 11 bytes whose byte 10 below 127 means clear bits are dark). convertRow
** places the row with the given index in the row buffer. convertEnd releases
** the preparation; it is called exactly once for each convertStart.
*/
typedef int32_t(FLT_CALL *FltConvertStart)(ImageDesc *image, ImageDesc **prepared, int32_t one,
                                           FltValue *hostValue, uint8_t **rowBuffer,
                                           int32_t alsoOne, FltValue hostData1, FltValue hostData2,
                                           uint8_t **colorRecord);
typedef int32_t(FLT_CALL *FltConvertRow)(ImageDesc *image, ImageDesc *prepared, uint8_t *rowBuffer,
                                         int32_t rowIndex, int32_t rowCount, FltValue hostValue,
                                         FltValue hostData1, FltValue hostData2,
                                         uint8_t *colorRecord);
typedef int32_t(FLT_CALL *FltConvertEnd)(ImageDesc *image, ImageDesc **prepared,
                                         FltValue *hostValue, uint8_t **rowBuffer,
                                         uint8_t **colorRecord);

/* The argument of fltLoad. */
typedef struct LoadRequest {
  const char *fileName;   /* the XBM file; the module opens and closes it */
  ImageDesc *image;       /* carries the width and height that fltInfo reported */
  FltValue hostReserved1; /* host field */
  FltRowCallback rowCallback;
  FltValue hostValue;     /* last argument of rowCallback */
  FltValue hostReserved2; /* host field */
  FltValue callbackData;  /* first argument of rowCallback */
  FltValue hostReserved3; /* host field */
  HostSettings *settings; /* may be null */
} LoadRequest;

/* The argument of fltInfo. */
typedef struct InfoRequest {
  FltValue hostReserved1; /* host field */
  StreamHandle handle;    /* opened by the host; read and repositioned, never closed */
  FileInfo *info;         /* receives the answer */
  FltValue hostReserved2; /* host field */
  HostSettings *settings; /* may be null */
} InfoRequest;

/* The argument of fltSave. */
typedef struct SaveRequest {
  const char *fileName;   /* the file to write; its base name gives the identifier */
  ImageDesc *image;       /* the host's bitmap; its orientation decides the row order */
  int32_t bitsPerPixel;   /* only 1 is accepted */
  FltValue hostReserved1; /* host field */
  FltValue hostValue;     /* written: what convertStart left in the module's copy */
  FltValue hostData1;     /* handed to convertStart and convertRow */
  FltValue hostData2;     /* handed to convertStart and convertRow */
  FltValue hostReserved2; /* host field */
  FltConvertStart convertStart;
  FltConvertEnd convertEnd;
  FltConvertRow convertRow;
  FltValue hostReserved3; /* host field */
  HostSettings *settings; /* may be null */
} SaveRequest;

#pragma pack(pop)

/* The entry points, and their types for a host that looks them up by name. */
typedef FltStatus(FLT_CALL *FltInfoEntry)(InfoRequest *request);
typedef FltStatus(FLT_CALL *FltLoadEntry)(LoadRequest *request);
typedef FltStatus(FLT_CALL *FltSaveEntry)(SaveRequest *request);

FLT_EXPORT FltStatus FLT_CALL fltInfo(InfoRequest *request);
FLT_EXPORT FltStatus FLT_CALL fltLoad(LoadRequest *request);
FLT_EXPORT FltStatus FLT_CALL fltSave(SaveRequest *request);

/* Loader notifications: reason 1 process attach, 2 thread attach, 3 thread
** detach, 0 process detach. Answers 1 always. */
FLT_EXPORT int32_t FLT_CALL DllMain(FltValue instance, uint32_t reason, void *reserved);

#ifdef __cplusplus
}
#endif

#endif /* XBMFILTER_H */
