/*
** xbmscan -- the plain C floor that the comparison measures the module
** against: no stream routines, no line limits, no checks beyond what keeps it
** in bounds; the whole file in memory.
**
**   xbmscan load IN.xbm OUT.pbm   reads the file, picks out the items, writes PBM
**   xbmscan save IN.pbm OUT.xbm   formats the raster from a table of the 256 items
**
** Only 8-bit hexadecimal items are understood; that is all the benchmark
** images hold.
*/
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static uint8_t mirror(unsigned b) {
  unsigned r = 0;
  for (int i = 0; i < 8; i++) r |= ((b >> i) & 1u) << (7 - i);
  return (uint8_t)r;
}

static char *slurp(const char *path, size_t *length) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return NULL;
  char *data = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  while (data && got < (size_t)st.st_size) {
    ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (!data) return NULL;
  data[got] = 0;
  *length = got;
  return data;
}

static int spill(const char *path, const void *data, size_t length) {
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  size_t put = fwrite(data, 1, length, f);
  return (fclose(f) == 0) & (put == length);
}

static long defineValue(const char *text, const char *suffix) {
  const char *p = strstr(text, suffix);
  return p ? strtol(p + strlen(suffix), NULL, 10) : -1;
}

static int load(const char *in, const char *out) {
  size_t length;
  char *text = slurp(in, &length);
  if (!text) return 1;
  long width = defineValue(text, "_width "), height = defineValue(text, "_height ");
  char *p = strchr(text, '{');
  if (width <= 0 || height <= 0 || !p) return 1;
  size_t rowBytes = (size_t)(width + 7) / 8, total = rowBytes * (size_t)height;
  char head[64];
  int headLength = snprintf(head, sizeof head, "P4\n%ld %ld\n", width, height);
  uint8_t *pbm = malloc((size_t)headLength + total);
  if (!pbm) return 1;
  memcpy(pbm, head, (size_t)headLength);

  int8_t digit[256];
  uint8_t flip[256];
  memset(digit, -1, sizeof digit);
  for (int i = 0; i < 10; i++) digit['0' + i] = (int8_t)i;
  for (int i = 0; i < 6; i++) digit['a' + i] = digit['A' + i] = (int8_t)(10 + i);
  for (int i = 0; i < 256; i++) flip[i] = mirror((unsigned)i);

  uint8_t *o = pbm + headLength, *end = o + total;
  const char *limit = text + length;
  while (o < end) {
    p = memchr(p, 'x', (size_t)(limit - p));
    if (!p) return 1;
    unsigned v = (unsigned)digit[(uint8_t)p[1]];
    int low = digit[(uint8_t)p[2]];
    if (low >= 0) v = v * 16 + (unsigned)low;
    *o++ = flip[v & 255];
    p += 2;
  }
  int ok = spill(out, pbm, (size_t)headLength + total);
  free(pbm);
  free(text);
  return !ok;
}

static int save(const char *in, const char *out) {
  size_t length;
  char *data = slurp(in, &length);
  long width = 0, height = 0;
  int used = 0;
  if (!data || sscanf(data, "P4 %ld %ld%n", &width, &height, &used) != 2 || width <= 0 ||
      height <= 0)
    return 1;
  const uint8_t *raster = (const uint8_t *)data + used + 1;
  size_t rowBytes = (size_t)(width + 7) / 8, total = rowBytes * (size_t)height;
  if ((size_t)used + 1 + total > length) return 1;

  char items[256][8]; /* " 0x5a ," for each byte value, already mirrored */
  for (int i = 0; i < 256; i++)
    snprintf(items[i], sizeof items[i], " 0x%02x ,", mirror((unsigned)i));
  char *text = malloc(total * 7 + (size_t)height + 256 * 3), *o = text;
  if (!text) return 1;
  o += sprintf(
      o, "#define out_width %ld \n#define out_height %ld \nstatic unsigned char out_bits[] = { ",
      width, height);
  for (long y = 0; y < height; y++) {
    *o++ = '\n';
    for (size_t i = 0; i < rowBytes; i++, o += 7) memcpy(o, items[*raster++], 8);
  }
  memcpy(o - 1, "}; \n", 4);
  int ok = spill(out, text, (size_t)(o + 3 - text));
  free(text);
  free(data);
  return !ok;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "load") == 0) return load(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "save") == 0) return save(argv[2], argv[3]);
  fprintf(stderr, "usage: xbmscan load IN.xbm OUT.pbm | xbmscan save IN.pbm OUT.xbm\n");
  return 2;
}
