/* Preloaded into xbmtool by the tests to stand for a system where an
 * unnamed temporary file can be linked neither by its descriptor (no right
 * to) nor through /proc (not mounted): both ways fail as they do there, so
 * the tool copies the file into a named one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

typedef int (*LinkatFunction)(int, const char *, int, const char *, int);

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
  if ((flags & AT_EMPTY_PATH) || strncmp(from, "/proc/", 6) == 0) {
    errno = ENOENT;
    return -1;
  }
  LinkatFunction real = (LinkatFunction)dlsym(RTLD_NEXT, "linkat");
  return real(fromDir, from, toDir, to, flags);
}
