/* The peer of xbmscale's small-file rows: libX11's XReadBitmapFileData on
** every bitmap it reads in a folder, one after another on one thread for
** the given time, in files per second (run as a black box: the library's
** bitmap reader, needing no display).
**
**   x11read SECONDS [DIR]     (DIR defaults to /usr/include/X11/bitmaps)
*/
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int byName(const void *a, const void *b) {
  return strcmp(*(char *const *)a, *(char *const *)b);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: x11read SECONDS [DIR]\n");
    return 2;
  }
  const double seconds = atof(argv[1]);
  const char *dir = argc > 2 ? argv[2] : "/usr/include/X11/bitmaps";
  char *paths[4096];
  int count = 0;
  DIR *d = opendir(dir);
  if (!d) return perror(dir), 1;
  for (struct dirent *e; (e = readdir(d)) && count < 4096;) {
    if (e->d_name[0] == '.') continue;
    char *path = malloc(strlen(dir) + strlen(e->d_name) + 2);
    sprintf(path, "%s/%s", dir, e->d_name);
    unsigned w, h;
    unsigned char *data;
    int xh, yh;
    if (XReadBitmapFileData(path, &w, &h, &data, &xh, &yh) == BitmapSuccess) {
      XFree(data);
      paths[count++] = path;
    } else {
      free(path);
    }
  }
  closedir(d);
  if (!count) return fprintf(stderr, "x11read: no bitmap in %s\n", dir), 1;
  qsort(paths, (size_t)count, sizeof *paths, byName);

  double files = 0;
  const double start = now();
  double elapsed = 0;
  for (int i = 0; elapsed < seconds; ++i, files += 1) {
    unsigned w, h;
    unsigned char *data;
    int xh, yh;
    if (XReadBitmapFileData(paths[i % count], &w, &h, &data, &xh, &yh) != BitmapSuccess) return 1;
    XFree(data);
    if (i % 64 == 0) elapsed = now() - start;
  }
  elapsed = now() - start;
  printf("%d bitmaps, %.0f files/s\n", count, files / elapsed);
  return 0;
}
