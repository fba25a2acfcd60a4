// The C identifier a saved file's names are built from.
#include <string.h>

#include "xbm/writer/writer.h"

/* Bytes that cannot stand in the identifier: blank and period would break the
** C name, control bytes the header's lines, and bytes above 126 make the
** reader refuse the file, whose lines must be printable 7-bit text. A '#'
** could spell "#define", which makes the bits line read as a define. */
static bool nameByteReplaced(unsigned char c) {
  return c == ' ' || c == '.' || c == '#' || c < 32 || c > 126;
}

/*
** Either separator ends a directory: paths come from hosts on both kinds of
** platform. A drive colon stays part of the base name. The cut keeps every
** line of the header within what the reader accepts.
*/
void xbmMakeName(const char *fileName, char area[XBM_NAME_AREA]) {
  const char *slash = strrchr(fileName, '/');
  const char *backslash = strrchr(fileName, '\\');
  const char *base = fileName;
  if (slash && slash + 1 > base) base = slash + 1;
  if (backslash && backslash + 1 > base) base = backslash + 1;

  size_t n = strnlen(base, XBM_IDENT_MAX);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(base[i]);
    area[i] = nameByteReplaced(c) ? '_' : base[i];
  }
  area[n] = '\0';
}
