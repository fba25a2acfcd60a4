// The line reader: one bounded chunk per call, cut at the first line end
// after content, or after the last comma when the chunk holds no line end.
#include "context/io.h"
#include "platform/platform.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"

#include <stdint.h>
#include <string.h>

namespace {

enum ByteClass : uint8_t { kBad = 0, kLineEnd, kBlank, kTab, kContent };

struct ByteClasses {
  uint8_t of[256];
};

constexpr ByteClasses makeClasses() {
  ByteClasses c{};
  for (int b = 33; b <= 126; ++b) c.of[b] = kContent;
  c.of[32] = kBlank;    // blank
  c.of[9] = kTab;       // tab
  c.of[10] = kLineEnd;  // line feed
  c.of[13] = kLineEnd;  // carriage return
  return c;
}

constexpr ByteClasses kClasses = makeClasses();

// The index of the first byte from i on that is not a blank or visible
// character (32 to 126), or n. Eight bytes are tested at once: a byte's top
// bit comes out set when it is below 32 (the subtraction wraps) or 127 and
// above (the addition reaches 128; 255 wraps there, but leaves 223 in the
// subtraction). Borrows and carries start only at such a byte and run
// towards higher bytes, so a word of plain text shows none, and the lowest
// flag of a word marks its first special byte.
inline int32_t skipPrintable(const unsigned char *bytes, int32_t i, int32_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kTops = 0x8080808080808080u;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof word);
    const uint64_t special = ((word - 32 * kOnes) | (word + kOnes)) & kTops;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The first byte in memory is the lowest: its flag is the lowest one set.
    if (special) return i + __builtin_ctzll(special) / 8;
#else
    if (special) break;
#endif
  }
  while (i < n && bytes[i] - 32u < 95u) ++i;
  return i;
}

}  // namespace

// The scan of the general reader: byte by byte up to the first line end
// after content, plain text skipped eight bytes at a time.
FltStatus xbmScanLine(unsigned char *bytes, int32_t n, int32_t room, int32_t *length, int32_t *skip,
                      void *) {
  return xbmScanLineFrom(bytes, n, room, 0, false, length, skip);
}

FltStatus xbmScanLineFrom(unsigned char *bytes, int32_t n, int32_t room, int32_t from, bool content,
                          int32_t *length, int32_t *skip) {
  int32_t i = from;
  for (; i < n; ++i) {
    if (content) {  // from here on only a tab, a line end or a bad byte matters
      i = skipPrintable(bytes, i, n);
      if (i == n) break;
    }
    switch (kClasses.of[bytes[i]]) {
      case kContent: content = true; continue;
      case kBlank: continue;
      case kTab: bytes[i] = ' '; continue;
      case kLineEnd:
        if (content) break;
        bytes[i] = ' ';
        continue;
      default: return FLT_BAD_TEXT;
    }
    break;  // a line end after content
  }

  *length = i;  // the text's length
  *skip = 1;    // bytes consumed beyond the text: its line end, or one past a short read
  if (i < n) {
    bytes[i] = '\0';
  } else if (n == room) {
    // A full chunk without a line end: keep it up to its last comma and
    // resume right after that comma, so that no digit of the next item is lost.
    int32_t comma = room - 1;
    while (comma >= 0 && bytes[comma] != ',') --comma;
    if (comma < 0) return FLT_BAD_TEXT;
    *length = comma + 1;
    bytes[*length] = '\0';
    *skip = 0;
  } else {
    bytes[n] = '\0';
  }
  return FLT_SUCCESS;
}

FltStatus xbmReadLine(StreamHandle stream, char *buffer, int32_t size, int32_t *consumed) {
  return xbmReadLineAt(stream, buffer, size, consumed, nullptr);
}

FltStatus xbmReadLineAt(StreamHandle stream, char *buffer, int32_t size, int32_t *consumed,
                        int32_t *at) {
  if (size < 2 || !platIsWritable(buffer, static_cast<size_t>(size))) return FLT_BAD_BUFFER;
  return xbmReadLineWith(stream, buffer, size, consumed, at, xbmScanLine, nullptr);
}

FltStatus xbmReadLineWith(StreamHandle stream, char *buffer, int32_t size, int32_t *consumed,
                          int32_t *at, XbmLineScan scan, void *state) {
  const int32_t room = size - 1;
  buffer[room] = '\0';

  // A failed position query would send the closing seek to a wrong place and
  // silently drop or repeat text, so it is a failure of its own.
  const int32_t start = ioSeek(stream, 0, FLT_SEEK_CUR);
  if (start < 0) return FLT_SEEK_FAILED;
  // Nothing moved the stream since the caller's last line: a position query
  // that says otherwise does not tell where the stream is, and going on by it
  // could read the same text again and again.
  if (at && *at >= 0 && start != *at) return FLT_SEEK_FAILED;

  const int32_t n = ioRead(stream, buffer, room);
  if (n == 0) return FLT_BAD_TEXT;
  if (n < 0 || n > room) return FLT_READ_FAILED;  // a count beyond the buffer is no count

  int32_t length, skip;
  const FltStatus status =
      scan(reinterpret_cast<unsigned char *>(buffer), n, room, &length, &skip, state);
  if (status != FLT_SUCCESS) return status;

  const int64_t next = static_cast<int64_t>(start) + length + skip;
  if (next > INT32_MAX || ioSeek(stream, static_cast<int32_t>(next), FLT_SEEK_SET) < 0)
    return FLT_SEEK_FAILED;
  if (consumed) *consumed = length + skip;
  if (at) *at = static_cast<int32_t>(next);
  return FLT_SUCCESS;
}
