/*
** chost -- a host written in plain C: loads the filter module at run time,
** inspects an XBM file (fltInfo), loads it (fltLoad), prints it as text and
** saves it again (fltSave), all through its own stream routines installed in
** a HostSettings block. It sees nothing of the module but filter/xbmfilter.h,
** so it shows that the boundary is plain C and that a foreign host can drive
** the module in either build.
**
**   chost MODULE INPUT OUTPUT
**
** Prints "WIDTH x HEIGHT, SIZE bytes" and one line per row ('#' set, '.'
** clear); exits 0 when every call succeeded and every value the module handed
** back was the one it was given.
**
** On Windows MODULE is loaded by its full path, so that the search order
** cannot put another DLL in its place, and each entry point is looked up by
** its number and by its name, which must give the same routine.
*/
#define _POSIX_C_SOURCE 200809L

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filter/xbmfilter.h"

/* ---- faults found in what the module handed back ---- */

static int faults;

static void fault(const char *what) {
  fprintf(stderr, "chost: %s\n", what);
  faults++;
}

static const char *statusText(FltStatus status) {
  switch (status) {
#define CHOST_STATUS_CASE(name, value, text) \
  case name: return #name ": " text;
    FLT_STATUS_MAP(CHOST_STATUS_CASE)
#undef CHOST_STATUS_CASE
    default: return "a host routine's own status";
  }
}

/* ---- stream routines over POSIX descriptors ---- */

/* Each routine gets its own record as user data, so a routine that receives
** another's user data (or a value cut to fewer bits) is caught. */
enum { ROUTE_OPEN, ROUTE_READ, ROUTE_WRITE, ROUTE_SEEK, ROUTE_CLOSE, ROUTE_COUNT };
typedef struct Route {
  int32_t kind;
  uint32_t calls;
} Route;
static Route routes[ROUTE_COUNT] = {
    {ROUTE_OPEN, 0}, {ROUTE_READ, 0}, {ROUTE_WRITE, 0}, {ROUTE_SEEK, 0}, {ROUTE_CLOSE, 0}};

static void route(FltValue userData, int32_t kind) {
  Route *r = (Route *)userData;
  if (r != &routes[kind]) {
    fault("a stream routine received another routine's user data");
    return;
  }
  r->calls++;
}

static StreamHandle FLT_CALL hostOpen(const char *path, int32_t flags, int32_t mode,
                                      FltValue userData) {
  int posixFlags = (flags & FLT_OPEN_READ_WRITE) ? O_RDWR : O_RDONLY;
  /* Files are always readable; the writable bit adds write permission. */
  mode_t permissions = (mode & FLT_MODE_WRITABLE) ? 0666 : 0444;
  route(userData, ROUTE_OPEN);
#if defined(O_BINARY)
  posixFlags |= O_BINARY; /* a text-mode file would turn each line feed into CR LF */
#endif
  if (flags & FLT_OPEN_CREATE) posixFlags |= O_CREAT;
  if (flags & FLT_OPEN_TRUNCATE) posixFlags |= O_TRUNC;
  return open(path, posixFlags, permissions);
}

static int32_t FLT_CALL hostRead(StreamHandle handle, void *buffer, int32_t count,
                                 FltValue userData) {
  route(userData, ROUTE_READ);
  if (count < 0) return -1;
  return (int32_t)read(handle, buffer, (size_t)count);
}

static int32_t FLT_CALL hostWrite(StreamHandle handle, const void *buffer, int32_t count,
                                  FltValue userData) {
  route(userData, ROUTE_WRITE);
  if (count < 0) return -1;
  return (int32_t)write(handle, buffer, (size_t)count);
}

static int32_t FLT_CALL hostSeek(StreamHandle handle, int32_t offset, int32_t origin,
                                 FltValue userData) {
  off_t position;
  route(userData, ROUTE_SEEK);
  if (origin != FLT_SEEK_SET && origin != FLT_SEEK_CUR) return -1;
  position = lseek(handle, offset, origin == FLT_SEEK_SET ? SEEK_SET : SEEK_CUR);
  return position < 0 || position > INT32_MAX ? -1 : (int32_t)position;
}

static int32_t FLT_CALL hostClose(StreamHandle handle, FltValue userData) {
  route(userData, ROUTE_CLOSE);
  return close(handle);
}

static void installStreams(HostSettings *settings) {
  *settings = fltFreshSettings();
  settings->openRoutine = hostOpen;
  settings->readRoutine = hostRead;
  settings->writeRoutine = hostWrite;
  settings->seekRoutine = hostSeek;
  settings->closeRoutine = hostClose;
  settings->openUserData = (FltValue)&routes[ROUTE_OPEN];
  settings->readUserData = (FltValue)&routes[ROUTE_READ];
  settings->writeUserData = (FltValue)&routes[ROUTE_WRITE];
  settings->seekUserData = (FltValue)&routes[ROUTE_SEEK];
  settings->closeUserData = (FltValue)&routes[ROUTE_CLOSE];
}

/* ---- the host's bitmap ---- */

typedef struct Bitmap {
  int32_t width, height;
  size_t rowBytes;
  uint8_t *bits; /* height rows of rowBytes, first pixel in bit 7 */
  int32_t rowsSeen;
} Bitmap;

/* Values the module must hand back unchanged: every high bit set, so that a
** value cut to fewer bits or widened with the wrong sign shows. */
#define LOAD_HOST_VALUE (~(FltValue)0 - 0x51)
#define SAVE_HOST_VALUE (~(FltValue)0 - 0x52)

static int32_t FLT_CALL takeRow(FltValue callbackData, ImageDesc *image, const uint8_t *row,
                                uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                FltValue hostValue) {
  Bitmap *bitmap = (Bitmap *)callbackData;
  uint32_t expected = FLT_ROW_ALWAYS;
  (void)image;
  if (rowIndex == 0) expected |= FLT_ROW_FIRST;
  if (rowIndex == bitmap->height - 1) expected |= FLT_ROW_LAST;
  if (hostValue != LOAD_HOST_VALUE) fault("rowCallback: hostValue changed on the way");
  if (rowIndex != bitmap->rowsSeen || rowIndex >= bitmap->height || rowCount != 1) {
    fault("rowCallback: rows out of order");
    return 0;
  }
  if (flags != expected) fault("rowCallback: wrong first/last flags");
  memcpy(bitmap->bits + (size_t)rowIndex * bitmap->rowBytes, row, bitmap->rowBytes);
  bitmap->rowsSeen++;
  return FLT_SUCCESS;
}

typedef struct SaveState {
  Bitmap *bitmap;
  uint8_t *rowBuffer;
  uint8_t colorRecord[16]; /* byte 10 at 127 or more: set bits are black */
  int32_t starts;
} SaveState;

/* convertEnd receives no host data, so its count lives here. */
static int32_t saveEnds;

static int32_t FLT_CALL startSave(ImageDesc *image, ImageDesc **prepared, int32_t one,
                                  FltValue *hostValue, uint8_t **rowBuffer, int32_t alsoOne,
                                  FltValue hostData1, FltValue hostData2, uint8_t **colorRecord) {
  SaveState *state = (SaveState *)hostData1;
  (void)one;
  (void)alsoOne;
  if (hostData2 != (FltValue)state->bitmap) fault("convertStart: hostData2 changed on the way");
  state->starts++;
  *prepared = image; /* already 1 bit per pixel */
  *rowBuffer = state->rowBuffer;
  *colorRecord = state->colorRecord;
  *hostValue = SAVE_HOST_VALUE;
  return FLT_SUCCESS;
}

static int32_t FLT_CALL saveRow(ImageDesc *image, ImageDesc *prepared, uint8_t *rowBuffer,
                                int32_t rowIndex, int32_t rowCount, FltValue hostValue,
                                FltValue hostData1, FltValue hostData2, uint8_t *colorRecord) {
  SaveState *state = (SaveState *)hostData1;
  Bitmap *bitmap = state->bitmap;
  (void)image;
  (void)prepared;
  if (hostValue != SAVE_HOST_VALUE || hostData2 != (FltValue)bitmap ||
      colorRecord != state->colorRecord || rowBuffer != state->rowBuffer) {
    fault("convertRow: a value changed on the way");
  }
  if (rowIndex < 0 || rowIndex >= bitmap->height || rowCount != 1) {
    fault("convertRow: asked for a row that does not exist");
    return -1;
  }
  memcpy(rowBuffer, bitmap->bits + (size_t)rowIndex * bitmap->rowBytes, bitmap->rowBytes);
  return FLT_SUCCESS;
}

static int32_t FLT_CALL endSave(ImageDesc *image, ImageDesc **prepared, FltValue *hostValue,
                                uint8_t **rowBuffer, uint8_t **colorRecord) {
  (void)image;
  (void)prepared;
  (void)rowBuffer;
  (void)colorRecord;
  if (*hostValue != SAVE_HOST_VALUE) fault("convertEnd: the host value changed on the way");
  saveEnds++;
  return FLT_SUCCESS;
}

/* ---- the calling convention, seen from the caller's side ---- */

#if defined(__i386__)
/* Calls entry(argument) and answers how many bytes of its argument the entry
** left on the stack: 0 under the callee-pops convention, 4 under caller-pops.
** Kept out of line so that no value of the caller lives across the call. */
__attribute__((noinline)) static int32_t leftOnStack(void *entry, void *argument) {
  int32_t left;
  int32_t status;
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t" /* the ABI's alignment at the call */
      "subl $12, %%esp\n\t"
      "movl %%esp, %%esi\n\t"
      "pushl %%edx\n\t"
      "call *%%ecx\n\t"
      "subl %%esp, %%esi\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(status), "=S"(left), "+c"(entry), "+d"(argument)
      :
      : "edi", "memory", "cc");
  if (status != FLT_NO_REQUEST) fault("an entry point did not refuse a null request");
  return left;
}

/* 1 when all three entry points remove their argument. */
static int calleePops(void *info, void *load, void *save) {
  int before = faults;
  if (leftOnStack(info, NULL) != 0) fault("fltInfo does not remove its argument");
  if (leftOnStack(load, NULL) != 0) fault("fltLoad does not remove its argument");
  if (leftOnStack(save, NULL) != 0) fault("fltSave does not remove its argument");
  return faults == before;
}
#endif

/* ---- driving the module ---- */

#if defined(_WIN32)
static void *entryPoint(void *module, const char *name, WORD ordinal) {
  FARPROC byName = GetProcAddress((HMODULE)module, name);
  FARPROC byNumber = GetProcAddress((HMODULE)module, MAKEINTRESOURCEA(ordinal));
  void *symbol;
  if (byName == NULL || byNumber == NULL) {
    fprintf(stderr, "chost: the module exports no %s at number %u\n", name, (unsigned)ordinal);
    return NULL;
  }
  if (byName != byNumber) fault("an entry point's name and number give different routines");
  memcpy(&symbol, &byName, sizeof symbol);
  return symbol;
}
#else
static void *entryPoint(void *module, const char *name, int ordinal) {
  void *symbol = dlsym(module, name);
  (void)ordinal; /* numbers are a Windows export's */
  if (symbol == NULL) fprintf(stderr, "chost: the module exports no %s\n", name);
  return symbol;
}
#endif

static int failed(const char *call, FltStatus status) {
  fprintf(stderr, "chost: %s answered %d (%s)\n", call, (int)status, statusText(status));
  return 1;
}

static void printRows(const Bitmap *bitmap) {
  int32_t y, x;
  for (y = 0; y < bitmap->height; y++) {
    const uint8_t *row = bitmap->bits + (size_t)y * bitmap->rowBytes;
    for (x = 0; x < bitmap->width; x++) putchar(row[x / 8] & (0x80 >> (x % 8)) ? '#' : '.');
    putchar('\n');
  }
}

static int run(void *module, const char *input, const char *output) {
  FltInfoEntry info;
  FltLoadEntry load;
  FltSaveEntry save;
  void *symbols[3];
  HostSettings settings;
  FileInfo fileInfo;
  InfoRequest infoRequest;
  LoadRequest loadRequest;
  SaveRequest saveRequest;
  ImageDesc image;
  Bitmap bitmap;
  SaveState saveState;
  StreamHandle handle;
  FltStatus status;
  uint32_t expectedSize;
  int result = 1;

  symbols[0] = entryPoint(module, "fltInfo", 100);
  symbols[1] = entryPoint(module, "fltLoad", 101);
  symbols[2] = entryPoint(module, "fltSave", 102);
  if (!symbols[0] || !symbols[1] || !symbols[2]) return 1;
  /* POSIX guarantees that object and function pointers convert this way. */
  memcpy(&info, &symbols[0], sizeof info);
  memcpy(&load, &symbols[1], sizeof load);
  memcpy(&save, &symbols[2], sizeof save);
#if defined(__i386__)
  /* Calls through the boundary's types would corrupt the stack otherwise. */
  if (!calleePops(symbols[0], symbols[1], symbols[2])) return 1;
#endif
  installStreams(&settings);

  /* Inspect, on a stream the host opens and closes itself. */
  handle = hostOpen(input, FLT_OPEN_READ, FLT_MODE_READABLE, settings.openUserData);
  if (handle < 0) {
    fprintf(stderr, "chost: cannot open %s: %s\n", input, strerror(errno));
    return 1;
  }
  memset(&fileInfo, 0, sizeof fileInfo);
  memset(&infoRequest, 0, sizeof infoRequest);
  infoRequest.handle = handle;
  infoRequest.info = &fileInfo;
  infoRequest.settings = &settings;
  status = info(&infoRequest);
  hostClose(handle, settings.closeUserData);
  if (status != FLT_SUCCESS) return failed("fltInfo", status);
  expectedSize = (((uint32_t)fileInfo.width + 31u) / 8u & ~3u) * (uint32_t)fileInfo.height;
  if (fileInfo.format != FLT_FORMAT_XBM || fileInfo.bitsPerPixel != 1 ||
      fileInfo.imageSize != expectedSize || fileInfo.infoCode1 != 1 || fileInfo.infoCode2 != 0) {
    fault("fltInfo: the file info is not that of a 1-bit XBM image");
  }
  printf("%d x %d, %u bytes\n", (int)fileInfo.width, (int)fileInfo.height,
         (unsigned)fileInfo.imageSize);
  if (fileInfo.width <= 0 || fileInfo.height <= 0 || fileInfo.width > 32768 ||
      fileInfo.height > 32768) {
    fprintf(stderr, "chost: %s: a size this host does not load\n", input);
    return 1;
  }

  /* Load into the host's bitmap. */
  memset(&image, 0, sizeof image);
  image.width = fileInfo.width;
  image.height = fileInfo.height;
  bitmap.width = image.width;
  bitmap.height = image.height;
  bitmap.rowBytes = ((size_t)image.width + 7) / 8;
  bitmap.rowsSeen = 0;
  bitmap.bits = calloc((size_t)image.height, bitmap.rowBytes);
  saveState.rowBuffer = malloc(bitmap.rowBytes);
  if (bitmap.bits == NULL || saveState.rowBuffer == NULL) {
    fprintf(stderr, "chost: out of memory\n");
    goto done;
  }
  memset(&loadRequest, 0, sizeof loadRequest);
  loadRequest.fileName = input;
  loadRequest.image = &image;
  loadRequest.rowCallback = takeRow;
  loadRequest.hostValue = LOAD_HOST_VALUE;
  loadRequest.callbackData = (FltValue)&bitmap;
  loadRequest.settings = &settings;
  status = load(&loadRequest);
  if (status != FLT_SUCCESS) {
    failed("fltLoad", status);
    goto done;
  }
  if (bitmap.rowsSeen != bitmap.height) fault("fltLoad: rows are missing");
  if (image.orientation != 1 || image.descCode1 != 2 || image.descCode2 != 2)
    fault("fltLoad: the descriptor codes are not those of a loaded XBM image");
  printRows(&bitmap);

  /* Save from the host's bitmap. A fresh file: the module does not truncate. */
  if (remove(output) != 0 && errno != ENOENT) {
    fprintf(stderr, "chost: cannot replace %s: %s\n", output, strerror(errno));
    goto done;
  }
  saveState.bitmap = &bitmap;
  memset(saveState.colorRecord, 0, sizeof saveState.colorRecord);
  saveState.colorRecord[10] = 255;
  saveState.starts = 0;
  memset(&saveRequest, 0, sizeof saveRequest);
  saveRequest.fileName = output;
  saveRequest.image = &image;
  saveRequest.bitsPerPixel = 1;
  saveRequest.hostData1 = (FltValue)&saveState;
  saveRequest.hostData2 = (FltValue)&bitmap;
  saveRequest.convertStart = startSave;
  saveRequest.convertRow = saveRow;
  saveRequest.convertEnd = endSave;
  saveRequest.settings = &settings;
  status = save(&saveRequest);
  if (status != FLT_SUCCESS) {
    failed("fltSave", status);
    goto done;
  }
  if (saveState.starts != 1 || saveEnds != 1)
    fault("fltSave: convertStart and convertEnd were not called once each");
  if (saveRequest.hostValue != SAVE_HOST_VALUE)
    fault("fltSave: the host value left by convertStart was not stored back");

  if (routes[ROUTE_OPEN].calls == 0 || routes[ROUTE_READ].calls == 0 ||
      routes[ROUTE_WRITE].calls == 0 || routes[ROUTE_SEEK].calls == 0 ||
      routes[ROUTE_CLOSE].calls == 0) {
    fault("the module bypassed the host's stream routines");
  }
  result = faults != 0;

done:
  free(bitmap.bits);
  free(saveState.rowBuffer);
  return result;
}

int main(int argc, char **argv) {
  void *module;
  int result;
  if (argc != 4) {
    fprintf(stderr, "usage: chost MODULE INPUT OUTPUT\n");
    return 2;
  }
#if defined(_WIN32)
  /* The picture's lines end in a bare line feed, as on every system. */
  _setmode(_fileno(stdout), _O_BINARY);
  {
    char path[MAX_PATH];
    DWORD length = GetFullPathNameA(argv[1], sizeof path, path, NULL);
    module = length > 0 && length < sizeof path ? (void *)LoadLibraryA(path) : NULL;
    if (module == NULL) {
      fprintf(stderr, "chost: cannot load %s (error %lu)\n", argv[1],
              (unsigned long)GetLastError());
      return 1;
    }
  }
  result = run(module, argv[2], argv[3]);
  FreeLibrary((HMODULE)module);
#else
  module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "chost: %s\n", dlerror());
    return 1;
  }
  result = run(module, argv[2], argv[3]);
  dlclose(module);
#endif
  return result;
}
