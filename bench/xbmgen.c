/*
** xbmgen -- writes one random 1-bit image in the three layouts the comparison
** runs on: XBM with twelve items per line ("   0x5a, 0x03, ..."), as bitmap
** editors write it; XBM with one row per line (" 0x5a , 0x03 ,"), as this
** module writes it; and raw PBM. All three hold the same pixels.
**
**   xbmgen WIDTH HEIGHT SEED PREFIX   ->  PREFIX.xbm PREFIX-rows.xbm PREFIX.pbm
*/
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state;

static uint64_t nextRandom(void) { /* xorshift64*: fast and good enough for pixels */
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

static uint8_t mirror(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) r = (uint8_t)(r | (((b >> i) & 1u) << (7 - i)));
  return r;
}

static FILE *create(const char *prefix, const char *suffix) {
  char path[4096];
  snprintf(path, sizeof path, "%s%s", prefix, suffix);
  FILE *f = fopen(path, "wb");
  if (!f) {
    perror(path);
    exit(1);
  }
  setvbuf(f, NULL, _IOFBF, 1 << 20);
  return f;
}

static void finish(FILE *f) {
  if (ferror(f) || fclose(f) != 0) {
    perror("write");
    exit(1);
  }
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: xbmgen WIDTH HEIGHT SEED PREFIX\n");
    return 2;
  }
  long width = atol(argv[1]), height = atol(argv[2]);
  state = strtoull(argv[3], NULL, 10) * 2654435761u + 88172645463325252ULL;
  if (width <= 0 || height <= 0 || width > 1L << 20 || height > 1L << 20) {
    fprintf(stderr, "xbmgen: bad size\n");
    return 2;
  }
  const char *prefix = argv[4];
  const char *name = strrchr(prefix, '/') ? strrchr(prefix, '/') + 1 : prefix;
  size_t rowBytes = (size_t)(width + 7) / 8;
  uint8_t *row = malloc(rowBytes); /* PBM order: first pixel in bit 7 */
  if (!row) return 1;

  FILE *common = create(prefix, ".xbm");
  FILE *rows = create(prefix, "-rows.xbm");
  FILE *pbm = create(prefix, ".pbm");
  fprintf(common,
          "#define %s_width %ld\n#define %s_height %ld\nstatic unsigned char %s_bits[] = {\n", name,
          width, name, height, name);
  fprintf(rows,
          "#define %s_width %ld \n#define %s_height %ld \nstatic unsigned char %s_bits[] = { ",
          name, width, name, height, name);
  fprintf(pbm, "P4\n%ld %ld\n", width, height);

  size_t item = 0, total = rowBytes * (size_t)height;
  for (long y = 0; y < height; y++) {
    for (size_t i = 0; i < rowBytes; i += 8) {
      uint64_t r = nextRandom();
      size_t n = rowBytes - i < 8 ? rowBytes - i : 8;
      memcpy(row + i, &r, n);
    }
    if (width % 8) row[rowBytes - 1] &= (uint8_t)(0xFF00u >> (width % 8));
    fwrite(row, 1, rowBytes, pbm);
    fputc('\n', rows);
    for (size_t i = 0; i < rowBytes; i++, item++) {
      unsigned v = mirror(row[i]);
      int last = item + 1 == total;
      if (item % 12 == 0) fputs("   ", common);
      if (last)
        fprintf(common, "0x%02x};\n", v);
      else
        fprintf(common, item % 12 == 11 ? "0x%02x,\n" : "0x%02x, ", v);
      fprintf(rows, last ? " 0x%02x }; \n" : " 0x%02x ,", v);
    }
  }
  finish(common);
  finish(rows);
  finish(pbm);
  free(row);
  return 0;
}
