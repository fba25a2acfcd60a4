// The C identifier a saved file's names are built from.
#include <string.h>

#include "xbm/writer/writer.h"

// Put before a base name that begins with a digit. A letter rather than '_':
// at file scope C reserves every identifier that begins with '_', and the
// bits array is declared there.
namespace {

constexpr char kDigitPrefix = 'x';

// The file is C source that users include, so the identifier keeps only the
// bytes a C identifier may hold. This also keeps every other byte the reader
// looks for out of the names: blanks, control and high bytes, '#' (which
// could spell "#define") and braces.
bool nameByteKept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Either separator ends a directory: paths come from hosts on both kinds of
// platform. A base name that begins with a digit gets kDigitPrefix in front.
// The cut, the prefix counted, keeps every line of the header within what the
// reader accepts.
void xbmMakeName(const char *fileName, char area[XBM_NAME_AREA]) {
  const char *slash = strrchr(fileName, '/');
  const char *backslash = strrchr(fileName, '\\');
  const char *base = fileName;
  if (slash && slash + 1 > base) base = slash + 1;
  if (backslash && backslash + 1 > base) base = backslash + 1;

  size_t n = 0;
  if (base[0] >= '0' && base[0] <= '9') area[n++] = kDigitPrefix;
  for (size_t i = 0; n < XBM_IDENT_MAX && base[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(base[i]);
    area[n++] = nameByteKept(c) ? base[i] : '_';
  }
  area[n] = '\0';
}
