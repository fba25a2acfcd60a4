/*
** xbmhost.h -- the host side of the XBM filter module, shared by the hosts
** of this project (xbmtool, the Python package): the request records filled
** as a toolkit fills them, memory streams for the settings block, loads that
** collect every row into one caller buffer, saves from such a buffer or of
** rows handed over one at a time, the X11 layout of saved text, and a scan
** of a file's header for what the module does not report (the identifier
** and the hot spot).
**
** Plain C; the library is libxbmhost.so, built and installed beside the
** module. It never loads the module itself: the caller loads it and hands
** over its three entry points in a HostModule record, so the library reaches
** the module only through its exports. It links the imaging kernel, whose
** default streams serve files named by path.
**
** Conventions: every routine answers a signed 32-bit status, 1 on success:
** the module's statuses (FLT_*) as the module returned them, or the
** library's own (HOST_*, below -1000, never produced by the module). Where
** the system refused something (a file that cannot be opened, a descriptor
** that cannot be written) errno holds its error number on return, else 0.
** The library's own routines use the platform's C convention; the routines
** it installs in a settings block use FLT_CALL, as the module calls them.
** Nothing here keeps state between calls except the objects a caller holds,
** so threads may call every routine at once on objects of their own.
*/
#ifndef XBMHOST_H
#define XBMHOST_H

#include <stdint.h>

#include "filter/xbmfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* XBMHOST_BUILD is defined while the library itself is compiled. */
#if defined(_WIN32)
#  if defined(XBMHOST_BUILD)
#    define HOST_API __declspec(dllexport)
#  else
#    define HOST_API __declspec(dllimport)
#  endif
#else
#  define HOST_API __attribute__((visibility("default")))
#endif

/* The library's own statuses, with the module's in one list for messages. */
#define HOST_STATUS_MAP(XX)                                                               \
  XX(HOST_BAD_ARGUMENT, -1001, "an argument is missing or out of range")                  \
  XX(HOST_BUFFER_TOO_SMALL, -1002, "the buffer is smaller than the image")                \
  XX(HOST_NO_MEMORY, -1003, "out of memory on the host side")                             \
  XX(HOST_SINK_FAILED, -1004, "the destination did not take the text")                    \
  XX(HOST_BAD_LAYOUT, -1005, "the module's text is not in the layout this library reads") \
  XX(HOST_ROW_ORDER, -1006, "the module delivered or asked for rows out of order")        \
  XX(HOST_TOO_LARGE, -1007, "the text is larger than the 2 GiB a stream can address")     \
  XX(HOST_BAD_SIZE, -1008, "the image's declared size cannot be loaded")

/* clang-format off */
enum {
#define HOST_STATUS_ENUM(name, value, text) name = value,
  HOST_STATUS_MAP(HOST_STATUS_ENUM)
#undef HOST_STATUS_ENUM
  HOST_STATUS_END_ = 0
};
/* clang-format on */

/* The name and the message of any status, the module's or the library's;
** "HOST_UNKNOWN" and "an unknown status" for others. Static texts. */
HOST_API const char *hostStatusName(int32_t status);
HOST_API const char *hostStatusText(int32_t status);

/* The module's entry points, as the caller found them in the loaded module. */
typedef struct HostModule {
  FltInfoEntry info;
  FltLoadEntry load;
  FltSaveEntry save;
} HostModule;

/* ---- settings blocks ---- */

/* Fills a settings block as a toolkit does: the five routines, one user-data
** value for all of them, the copied settings of a fresh context (a block
** replaces them) and the kernel's value. A host passes a block with every
** request, so that no thread keeps routines of an earlier call. */
HOST_API void hostFillSettings(HostSettings *settings, FltOpenRoutine open, FltReadRoutine read,
                               FltWriteRoutine write, FltSeekRoutine seek, FltCloseRoutine close,
                               FltValue userData);

/* ---- memory streams for the settings block ---- */

/* A caller's bytes read as a file. position is where the next read starts.
** Positions end at INT32_MAX, as for the kernel's streams. */
typedef struct HostMemory {
  const uint8_t *data;
  uint64_t size;
  int64_t position;
} HostMemory;

/* The handle that the memory streams' open answers (they hold one file). */
enum { HOST_MEMORY_HANDLE = 1 };

/* Fills a settings block whose five routines read `memory` (its open takes
** any name, for reading only; write fails), with the copied settings of a
** fresh context and the kernel's value. The block and `memory` must outlive
** every request that carries the block. */
HOST_API void hostMemorySettings(HostSettings *settings, HostMemory *memory);

/* A growing buffer that a write stream fills. data is the caller's to give
** back with hostBufferFree, which leaves the record empty. */
typedef struct HostBuffer {
  uint8_t *data;
  uint64_t size;
  uint64_t capacity;
} HostBuffer;

HOST_API void hostBufferFree(HostBuffer *buffer);

/* ---- sinks: where a write stream sends its text ---- */

/* Takes count bytes; answers count, or anything else when it failed (it
** may set errno to say why). Called on the thread of the save. */
typedef int32_t (*HostSinkRoutine)(FltValue userData, const void *bytes, int32_t count);

typedef struct HostSink {
  HostSinkRoutine write;
  FltValue userData;
} HostSink;

/* A sink that writes to a file descriptor (partial writes and EINTR retried). */
HOST_API void hostSinkFd(HostSink *sink, int32_t fd);
/* A sink that appends to a growing buffer. */
HOST_API void hostSinkBuffer(HostSink *sink, HostBuffer *buffer);

/* ---- write streams: the module's text, as it is or re-laid, to a sink ---- */

enum {
  HOST_LAYOUT_MODULE = 0, /* the text as the module writes it */
  HOST_LAYOUT_X11 = 1     /* the layout below */
};

/*
** The X11 layout, byte for byte (here 16 x 16, hot spot 3,1):
**   #define NAME_width 16
**   #define NAME_height 16
**   #define NAME_x_hot 3           (these two lines only with a hot spot)
**   #define NAME_y_hot 1
**   static unsigned char NAME_bits[] = {
**      0x00, 0x00, ... twelve items a line, each line indented by three blanks,
**      0x80, 0x01, 0x00, 0x00};
** No blank ends a line; an image of no bytes gives "= {};". The module still
** writes the text (identifier, numbers, bytes); the stream re-lays it as it
** arrives, holding one header and one staging buffer, never the image.
*/
typedef struct HostHotSpot {
  int32_t present; /* 0: no hot spot, the other fields are ignored */
  int32_t x;       /* written as it stands, any value */
  int32_t y;
} HostHotSpot;

typedef struct HostWriteStream HostWriteStream; /* the library's */

/* A write stream to `sink` in `layout`; hotSpot may be null and needs the
** X11 layout. Null when out of memory or an argument is wrong. The sink is
** copied; what its user data points at must outlive the stream. */
HOST_API HostWriteStream *hostWriteStreamOpen(const HostSink *sink, int32_t layout,
                                              const HostHotSpot *hotSpot);

/* Fills a settings block whose five routines write `stream`: open takes any
** name and answers the one handle, read fails, seek answers only where the
** text stands, close sends what is staged to the sink. For fltSave; the
** module's file name then serves only for the identifier. */
HOST_API void hostWriteSettings(HostSettings *settings, HostWriteStream *stream);

/* Ends the stream and frees it: moduleStatus is what fltSave answered. The
** result is the status of the whole save: the stream's own failure when it
** had one (HOST_SINK_FAILED with errno, HOST_BAD_LAYOUT), else moduleStatus,
** else HOST_BAD_LAYOUT when the text stopped short of its end. A null
** stream answers moduleStatus. */
HOST_API int32_t hostWriteStreamEnd(HostWriteStream *stream, int32_t moduleStatus);

/* ---- whole images ---- */

/* Where a file is read from: a path through the kernel's default streams,
** or, when path is null, size bytes in memory through the memory streams. */
typedef struct HostSource {
  const char *path;
  const uint8_t *bytes;
  uint64_t size;
} HostSource;

typedef struct HostInfo {
  int32_t width; /* as the file gives them, sign included */
  int32_t height;
  int32_t bitsPerPixel;
  uint32_t imageSize; /* rows padded to 4 bytes, times height, as the module reports it */
} HostInfo;

/* fltInfo on the source (a path is opened with kernOpen and closed again). */
HOST_API int32_t hostInfo(const HostModule *module, const HostSource *source, HostInfo *info);

/* How a HostBitmap holds its pixels. Packed: (width + 7) / 8 bytes a row,
** the first pixel in bit 7, 1 = ink. Bytes: width bytes a row, one a pixel,
** 1 = ink and 0 = none (on save any value other than 0 is ink). */
enum { HOST_PIXELS_PACKED = 0, HOST_PIXELS_BYTES = 1 };

/* The caller's image: height rows, stride bytes apart, from rows. */
typedef struct HostBitmap {
  int32_t width;  /* at least 1 */
  int32_t height; /* at least 1 */
  int32_t pixels; /* HOST_PIXELS_PACKED or HOST_PIXELS_BYTES */
  uint8_t *rows;
  uint64_t stride; /* at least a row's bytes */
  uint64_t size;   /* bytes at rows: at least stride * (height - 1) + a row's bytes */
} HostBitmap;

/* fltLoad of the source into the caller's bitmap, whose width and height
** are those hostInfo gave: one call, every row stored in C. Bits beyond the
** width in a packed row are cleared. */
HOST_API int32_t hostLoad(const HostModule *module, const HostSource *source,
                          const HostBitmap *bitmap);

typedef struct HostSaveOptions {
  const char *name;    /* handed to the module as the file name: the identifier comes from its
                          base name (a C identifier stays as it is); null gives "noname" */
  int32_t layout;      /* HOST_LAYOUT_MODULE or HOST_LAYOUT_X11 */
  int32_t invert;      /* non-zero: the module writes the negative (set bits clear) */
  HostHotSpot hotSpot; /* X11 layout only */
} HostSaveOptions;

/* fltSave of the caller's bitmap (rows are only read) to the sink. */
HOST_API int32_t hostSave(const HostModule *module, const HostBitmap *bitmap,
                          const HostSaveOptions *options, const HostSink *sink);

/* Fills row rowIndex of a save (0, 1, 2, ... in turn) packed, as
** HOST_PIXELS_PACKED holds it; answers 1, or anything else to end the save
** with that answer as its status. Called on the thread of the save. */
typedef int32_t (*HostRowRoutine)(FltValue userData, int32_t rowIndex, uint8_t *row);

/* An image that its caller hands over a row at a time, not held whole. */
typedef struct HostRows {
  int32_t width;  /* at least 1 */
  int32_t height; /* at least 1 */
  HostRowRoutine row;
  FltValue userData;
} HostRows;

/* fltSave of the rows through the caller's settings block (its own streams,
** or hostWriteSettings of a write stream, which the caller then ends); name
** and invert as in HostSaveOptions. The module's status as it answered, or
** HOST_BAD_ARGUMENT, HOST_NO_MEMORY (the row buffer), HOST_ROW_ORDER;
** errno is left as the caller's routines left it, but for HOST_NO_MEMORY. */
HOST_API int32_t hostSaveRows(const HostModule *module, const HostRows *rows, const char *name,
                              int32_t invert, HostSettings *settings);

/* ---- the header scan: what a file declares beyond the module's answer ---- */

/*
** The identifier and the hot spot, found by the module's header rules: lines
** that hold "#define" name a value (first token after it, the value the
** next); the first such name with a "_" fixes the identifier (the part
** before its last "_"); the header ends at the first other line that holds
** the identifier followed by "_bits". The hot spot is the last values of
** defines whose names end in "_x_hot" and "_y_hot" before that line, and
** is present only when both are; numbers are read in any C base as the
** module reads them (not a number: 0), and outside the image as they stand.
*/
typedef struct HostHeader {
  int32_t found;        /* 1 when the line with NAME_bits was found */
  char identifier[256]; /* NAME, zero-terminated ("" until found) */
  HostHotSpot hotSpot;
} HostHeader;

typedef struct HostScan HostScan; /* the library's: a line buffer and what it found */

/* A scan fed piece by piece (a stream's first bytes as they come). */
HOST_API HostScan *hostScanOpen(void);
/* Feeds count bytes; answers 1 once the header is complete (more bytes are
** then ignored), 0 while it wants more, HOST_BAD_ARGUMENT for a null scan. */
HOST_API int32_t hostScanFeed(HostScan *scan, const void *bytes, int32_t count);
/* Fills header from what the scan found (found 0 when the text ended
** first) and frees the scan. */
HOST_API void hostScanEnd(HostScan *scan, HostHeader *header);

/* The whole scan over bytes in memory, or over a source (a path read through
** the kernel's streams until the header ends). 1, or the failure of the
** source (FLT_OPEN_FAILED, FLT_READ_FAILED with errno). */
HOST_API int32_t hostScanText(const void *bytes, uint64_t size, HostHeader *header);
HOST_API int32_t hostScanSource(const HostSource *source, HostHeader *header);

/* hostInfo and the header scan together, on one opening of the source (the
** scan only when the info succeeded; header cleared otherwise). */
HOST_API int32_t hostInfoHeader(const HostModule *module, const HostSource *source, HostInfo *info,
                                HostHeader *header);

#ifdef __cplusplus
}
#endif

#endif /* XBMHOST_H */
