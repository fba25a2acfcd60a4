// The header parser: the width and height defines and the bits declaration,
// read from the start of the file up to the array's opening brace.
#include "context/io.h"
#include "kernel/kernel.h"
#include "platform/platform.h"
#include "xbm/reader/reader.h"

#include <string.h>

namespace {

constexpr size_t kDefineLength = sizeof "#define" - 1;
// A define's name follows "#define" on a text of at most XBM_LINE_SIZE - 1
// bytes; the name with "_bits" and its terminator fits a line buffer.
constexpr size_t kNameMax = XBM_LINE_SIZE - 1 - kDefineLength;
static_assert(kNameMax + sizeof "_bits" <= XBM_LINE_SIZE);

// Whether word occurs in text other than within [skipFrom, skipTo).
bool containsOutside(const char *text, const char *word, const char *skipFrom, const char *skipTo) {
  const size_t length = strlen(word);
  for (const char *p = text; (p = strstr(p, word)); ++p)
    if (p + length <= skipFrom || p >= skipTo) return true;
  return false;
}

// Handles a define line; fixes the image name on the first one that
// qualifies. 1 to go on, -1 when the name block cannot be had.
FltStatus takeDefine(const char *define, XbmHeader *header) {
  size_t nameLength, valueLength;
  const char *name = xbmNextToken(define + kDefineLength, " \t", &nameLength);
  if (!name) return FLT_SUCCESS;
  const char *value = xbmNextToken(name + nameLength, " \t\n", &valueLength);
  if (!value) return FLT_SUCCESS;
  const char *underscore = name + nameLength;
  while (underscore > name && underscore[-1] != '_') --underscore;
  if (underscore == name) return FLT_SUCCESS;  // no "_" in the name
  --underscore;

  if (!header->name) {
    size_t prefix = static_cast<size_t>(underscore - name);
    char *block = static_cast<char *>(kernAlloc(static_cast<uint32_t>(prefix + 1)));
    if (!block) return FLT_NO_MEMORY;
    memcpy(block, name, prefix);
    block[prefix] = '\0';
    header->name = block;
  }
  // The value token ends at a blank or the text's end; the parse stops there too.
  const int32_t number = xbmParseInt(value, nullptr);
  const char *suffix = underscore + 1;
  const size_t suffixLength = static_cast<size_t>(name + nameLength - suffix);
  if (xbmTokenIs(suffix, suffixLength, "width", 0))
    header->width = number;
  else if (xbmTokenIs(suffix, suffixLength, "height", 0))
    header->height = number;
  return FLT_SUCCESS;
}

// From the bits line on: the element type, then the brace, perhaps on a
// later line. Fills charElements and dataOffset. The type words count
// anywhere but inside the image's own name, so that a char array named
// shortcut_bits is not read as shorts.
FltStatus takeBitsLine(StreamHandle stream, char *line, const char *bits, size_t bitsLength,
                       int32_t consumed, int32_t *at, XbmHeader *header) {
  const char *bitsEnd = bits + bitsLength;
  if (containsOutside(line, "short", bits, bitsEnd))
    header->charElements = 0;
  else if (containsOutside(line, "char", bits, bitsEnd))
    header->charElements = 1;
  else
    return FLT_NOT_XBM;

  // The array's brace follows its name: one inside the name (a saved file's
  // name may hold one) would start the data early.
  const char *brace = strchr(bitsEnd, '{');
  while (!brace) {
    const FltStatus status =
        xbmReadLineWith(stream, line, XBM_LINE_SIZE, &consumed, at, xbmScanLine, nullptr);
    if (status != FLT_SUCCESS) return status;
    brace = strchr(line, '{');
  }
  const int32_t after = ioSeek(stream, 0, FLT_SEEK_CUR);
  if (after < 0 || after != *at) return FLT_SEEK_FAILED;
  // The text began `consumed` bytes before the stream's position.
  header->dataOffset = after - consumed + static_cast<int32_t>(brace - line) + 1;
  return header->width && header->height ? FLT_SUCCESS : FLT_NOT_XBM;
}

}  // namespace

FltStatus xbmReadHeader(StreamHandle stream, XbmHeader *header) {
  if (!platIsWritable(header, sizeof *header)) return FLT_BAD_TEXT;
  *header = XbmHeader{};

  const int32_t entry = ioSeek(stream, 0, FLT_SEEK_CUR);
  if (ioSeek(stream, 0, FLT_SEEK_SET) < 0) return FLT_SEEK_FAILED;
  int32_t at = 0;  // where the next line begins

  char line[XBM_LINE_SIZE];
  char pattern[XBM_LINE_SIZE];  // the image name followed by "_bits"
  size_t patternLength = 0;     // 0 until the name is fixed
  FltStatus status;
  for (;;) {
    int32_t consumed = 0;
    status = xbmReadLineWith(stream, line, XBM_LINE_SIZE, &consumed, &at, xbmScanLine, nullptr);
    if (status != FLT_SUCCESS) break;
    if (const char *define = strstr(line, "#define")) {
      status = takeDefine(define, header);
      if (status != FLT_SUCCESS) break;
      continue;
    }
    if (!header->name) continue;
    if (!patternLength) {
      // A name comes from a define token of at most kNameMax characters, so this fits.
      const size_t length = strlen(header->name);
      memcpy(pattern, header->name, length);
      memcpy(pattern + length, "_bits", sizeof "_bits");
      patternLength = length + sizeof "_bits" - 1;
    }
    const char *bits = strstr(line, pattern);
    if (!bits) continue;
    status = takeBitsLine(stream, line, bits, patternLength, consumed, &at, header);
    break;
  }

  ioSeek(stream, entry, FLT_SEEK_SET);
  kernFree(header->name);
  header->name = nullptr;
  return status;
}
