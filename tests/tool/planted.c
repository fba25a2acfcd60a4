/* Stands for a library that someone left in a folder of downloaded files:
 * copied there under the name of each library the tool needs. Loading it
 * leaves a mark in the current folder. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded(void) {
  int fd = open("planted-library-loaded", O_WRONLY | O_CREAT, 0600);
  if (fd >= 0) close(fd);
}
