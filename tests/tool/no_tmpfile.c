/* Preloaded into xbmtool by the tests to stand for a file system without
 * unnamed temporary files: an open asking for one fails as it does there,
 * so the tool takes its named way. */
#define _GNU_SOURCE
/* Both names are defined here, so neither may stand for the other. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*OpenFunction)(const char *, int, ...);

static int forward(const char *name, const char *path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  OpenFunction real = (OpenFunction)dlsym(RTLD_NEXT, name);
  return real(path, flags, mode);
}

static mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return forward("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return forward("open64", path, flags, mode);
}
