/*
** showxbm -- a small host of the XBM filter module, built against an
** installed package. It loads the module at run time, asks it for the size
** of an XBM file (fltInfo) and loads the image (fltLoad), both through the
** imaging kernel's default file streams, then prints the image with '#' for
** a black pixel and '.' for a white one.
**
**   showxbm FILE [MODULE]
**
** MODULE defaults to XBMFILTER_MODULE, the module's path that the build
** took from the package.
**
** On Windows the module is loaded by its full path (the search order could
** otherwise pick up a planted DLL) and its entry points are found by number,
** as a toolkit finds them.
*/
#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xbmfilter/imgkernel.h> /* the kernel's streams; includes xbmfilter.h */

#ifndef XBMFILTER_MODULE
#  if defined(_WIN32)
#    define XBMFILTER_MODULE "xbmfilter.dll"
#  else
#    define XBMFILTER_MODULE "libxbmfilter.so"
#  endif
#endif

#if defined(_WIN32)
static void *openModule(const char *path) {
  char full[MAX_PATH];
  DWORD length = GetFullPathNameA(path, sizeof full, full, NULL);
  return length > 0 && length < sizeof full ? (void *)LoadLibraryA(full) : NULL;
}

static void *entryPoint(void *module, const char *name, WORD number) {
  FARPROC routine = GetProcAddress((HMODULE)module, MAKEINTRESOURCEA(number));
  void *symbol;
  (void)name;
  memcpy(&symbol, &routine, sizeof symbol);
  return symbol;
}

static void closeModule(void *module) { FreeLibrary((HMODULE)module); }

static void reportLoadFailure(const char *path) {
  fprintf(stderr, "showxbm: %s cannot be loaded (error %lu)\n", path,
          (unsigned long)GetLastError());
}
#else
static void *openModule(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

static void *entryPoint(void *module, const char *name, int number) {
  (void)number;
  return dlsym(module, name);
}

static void closeModule(void *module) { dlclose(module); }

static void reportLoadFailure(const char *path) {
  (void)path;
  fprintf(stderr, "showxbm: %s\n", dlerror());
}
#endif

typedef struct Picture {
  int32_t width, height;
  size_t rowBytes;
  uint8_t *bits; /* height rows of rowBytes, first pixel in bit 7 */
} Picture;

/* The module hands over one row at a time; it is ours during the call only. */
static int32_t FLT_CALL takeRow(FltValue callbackData, ImageDesc *image, const uint8_t *row,
                                uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                FltValue hostValue) {
  Picture *picture = (Picture *)callbackData;
  (void)image;
  (void)flags;
  (void)rowCount;
  (void)hostValue;
  if (rowIndex < 0 || rowIndex >= picture->height) return FLT_BAD_BUFFER;
  memcpy(picture->bits + (size_t)rowIndex * picture->rowBytes, row, picture->rowBytes);
  return FLT_SUCCESS;
}

static const char *statusText(FltStatus status) {
  switch (status) {
#define SHOWXBM_STATUS(name, value, text) \
  case name: return text;
    FLT_STATUS_MAP(SHOWXBM_STATUS)
#undef SHOWXBM_STATUS
    default: return "a host routine's own status";
  }
}

static int fail(const char *file, const char *call, FltStatus status) {
  fprintf(stderr, "showxbm: %s: %s answered %d: %s\n", file, call, (int)status, statusText(status));
  return 1;
}

int main(int argc, char **argv) {
  const char *file, *modulePath;
  void *module, *symbol;
  FltInfoEntry info;
  FltLoadEntry load;
  FileInfo fileInfo;
  InfoRequest infoRequest;
  LoadRequest loadRequest;
  ImageDesc image;
  Picture picture;
  StreamHandle handle;
  FltStatus status;
  int32_t x, y;

  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: showxbm FILE [MODULE]\n");
    return 2;
  }
  file = argv[1];
  modulePath = argc == 3 ? argv[2] : XBMFILTER_MODULE;

#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY); /* lines end in a bare line feed everywhere */
#endif
  /* Hosts load the module; they do not link it. */
  module = openModule(modulePath);
  if (module == NULL) {
    reportLoadFailure(modulePath);
    return 1;
  }
  symbol = entryPoint(module, "fltInfo", 100);
  memcpy(&info, &symbol, sizeof info); /* POSIX: object and function pointers convert */
  symbol = entryPoint(module, "fltLoad", 101);
  memcpy(&load, &symbol, sizeof load);
  if (info == NULL || load == NULL) {
    fprintf(stderr, "showxbm: %s is not the XBM module\n", modulePath);
    return 1;
  }

  /* No settings block: the module then uses the kernel's default streams,
  ** so the stream fltInfo reads is opened with the kernel's open. */
  handle = kernOpen(file, FLT_OPEN_READ, FLT_MODE_READABLE, 0);
  if (handle < 0) {
    fprintf(stderr, "showxbm: %s: cannot be opened\n", file);
    return 1;
  }
  memset(&fileInfo, 0, sizeof fileInfo);
  memset(&infoRequest, 0, sizeof infoRequest);
  infoRequest.handle = handle;
  infoRequest.info = &fileInfo;
  status = info(&infoRequest);
  kernClose(handle, 0);
  if (status != FLT_SUCCESS) return fail(file, "fltInfo", status);
  printf("%s: %d x %d\n", file, (int)fileInfo.width, (int)fileInfo.height);
  if (fileInfo.width <= 0 || fileInfo.height <= 0 || fileInfo.width > 4096 ||
      fileInfo.height > 4096) {
    fprintf(stderr, "showxbm: %s: too large to print\n", file);
    return 1;
  }

  memset(&image, 0, sizeof image);
  image.width = picture.width = fileInfo.width;
  image.height = picture.height = fileInfo.height;
  picture.rowBytes = ((size_t)picture.width + 7) / 8;
  picture.bits = calloc((size_t)picture.height, picture.rowBytes);
  if (picture.bits == NULL) {
    fprintf(stderr, "showxbm: out of memory\n");
    return 1;
  }
  memset(&loadRequest, 0, sizeof loadRequest);
  loadRequest.fileName = file;
  loadRequest.image = &image;
  loadRequest.rowCallback = takeRow;
  loadRequest.callbackData = (FltValue)&picture;
  status = load(&loadRequest);
  if (status != FLT_SUCCESS) {
    free(picture.bits);
    return fail(file, "fltLoad", status);
  }

  for (y = 0; y < picture.height; y++) {
    const uint8_t *row = picture.bits + (size_t)y * picture.rowBytes;
    for (x = 0; x < picture.width; x++) putchar(row[x / 8] & (0x80 >> (x % 8)) ? '#' : '.');
    putchar('\n');
  }
  free(picture.bits);
  closeModule(module);
  return 0;
}
