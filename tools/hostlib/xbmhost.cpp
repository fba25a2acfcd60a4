// The host side of the module, shared by the project's hosts (see xbmhost.h).
#include "tools/hostlib/xbmhost.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "imgkernel/imgkernel.h"

namespace {

// ---- statuses ----

struct StatusEntry {
  int32_t value;
  const char *name;
  const char *text;
};

// Both status maps are expanded through one row macro, so a status added to either map gets its
// name and text here with no further edit. The name is the macro argument turned into a string, so
// it matches the spelling in the source.
constexpr StatusEntry kStatuses[] = {
#define HOST_STATUS_ROW(name, value, text) {value, #name, text},
    FLT_STATUS_MAP(HOST_STATUS_ROW) HOST_STATUS_MAP(HOST_STATUS_ROW)
#undef HOST_STATUS_ROW
};

// A linear search in which the first entry with the value wins. A status that neither map lists,
// such as one a caller's row routine made up, gives null, and hostStatusName and hostStatusText
// turn that into fixed fallback strings.
const StatusEntry *statusEntry(int32_t status) {
  for (const StatusEntry &entry : kStatuses)
    if (entry.value == status) return &entry;
  return nullptr;
}

// ---- sizes ----

uint64_t packedRowBytes(int32_t width) { return (static_cast<uint64_t>(width) + 7) / 8; }

// The least a row takes in the caller's layout, one byte a pixel or one bit a pixel rounded up. A
// width of 10 needs 10 bytes as HOST_PIXELS_BYTES and (10 + 7) / 8 = 2 bytes packed.
uint64_t rowBytes(const HostBitmap *bitmap) {
  return bitmap->pixels == HOST_PIXELS_BYTES ? static_cast<uint64_t>(bitmap->width)
                                             : packedRowBytes(bitmap->width);
}

// 1 when the record describes rows that lie inside its buffer; the product
// is checked before it is formed.
int32_t checkBitmap(const HostBitmap *bitmap) {
  if (!bitmap || !bitmap->rows || bitmap->width < 1 || bitmap->height < 1) return HOST_BAD_ARGUMENT;
  if (bitmap->pixels != HOST_PIXELS_PACKED && bitmap->pixels != HOST_PIXELS_BYTES)
    return HOST_BAD_ARGUMENT;
  // The pixel layout has to be checked before this, because rowBytes treats whatever is not
  // HOST_PIXELS_BYTES as packed.
  const uint64_t row = rowBytes(bitmap);
  if (bitmap->stride < row) return HOST_BAD_ARGUMENT;
  // The last row need not be padded out to the stride, so the buffer must hold stride * (height -
  // 1) + row bytes. Ten packed pixels by 3 rows at a stride of 4 need 4 * 2 + 2 = 10 bytes, not
  // 12.
  const uint64_t before = static_cast<uint64_t>(bitmap->height - 1);
  // Dividing keeps the test itself from wrapping: the stride passes only if stride * before + row
  // still fits in 64 bits. A height of 1 makes before zero and must skip the division.
  if (before != 0 && bitmap->stride > (UINT64_MAX - row) / before) return HOST_BUFFER_TOO_SMALL;
  if (bitmap->size < bitmap->stride * before + row) return HOST_BUFFER_TOO_SMALL;
  return FLT_SUCCESS;
}

// ---- memory streams ----

HostMemory &memoryOf(FltValue user) { return *reinterpret_cast<HostMemory *>(user); }

// Opening rewinds the position, so one HostMemory can be read again by a later open. The path is
// ignored, and a request for anything but plain reading is refused, since the bytes belong to the
// caller.
StreamHandle FLT_CALL memoryOpen(const char *, int32_t flags, int32_t, FltValue user) {
  if (flags != FLT_OPEN_READ) return -1;
  memoryOf(user).position = 0;
  return HOST_MEMORY_HANDLE;
}

int32_t FLT_CALL memoryRead(StreamHandle handle, void *buffer, int32_t count, FltValue user) {
  HostMemory &memory = memoryOf(user);
  if (handle != HOST_MEMORY_HANDLE || count < 0 || !buffer) return -1;
  // The cast is sound because memoryOpen sets the position to 0, memorySeek refuses negative
  // targets and reads only move it forward.
  const uint64_t at = static_cast<uint64_t>(memory.position);
  // A position at or past the end reads as end of file. This also covers an empty source whose
  // data pointer is null, which returns here before the copy below.
  if (at >= memory.size) return 0;
  // Positions end at INT32_MAX, so no read reaches past it.
  uint64_t n = memory.size - at;
  if (n > static_cast<uint64_t>(count)) n = static_cast<uint64_t>(count);
  if (n > static_cast<uint64_t>(INT32_MAX) - at) n = static_cast<uint64_t>(INT32_MAX) - at;
  memcpy(buffer, memory.data + at, static_cast<size_t>(n));
  memory.position += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

int32_t FLT_CALL memoryWrite(StreamHandle, const void *, int32_t, FltValue) { return -1; }

int32_t FLT_CALL memorySeek(StreamHandle handle, int32_t offset, int32_t origin, FltValue user) {
  HostMemory &memory = memoryOf(user);
  if (handle != HOST_MEMORY_HANDLE || (origin != FLT_SEEK_SET && origin != FLT_SEEK_CUR)) return -1;
  // The sum is formed in 64 bits, so a large offset cannot wrap before the range check. A target
  // beyond the end of the data is accepted, and reads from there give 0 bytes.
  const int64_t to = origin == FLT_SEEK_SET ? offset : memory.position + offset;
  if (to < 0 || to > INT32_MAX) return -1;
  memory.position = to;
  return static_cast<int32_t>(to);
}

int32_t FLT_CALL memoryClose(StreamHandle handle, FltValue) {
  return handle == HOST_MEMORY_HANDLE ? 0 : -1;
}

// ---- files by path: the kernel's streams, with the system's error kept ----

struct PathWatch {
  int32_t error;  // errno of the first open or read that failed
};

PathWatch &watchOf(FltValue user) { return *reinterpret_cast<PathWatch *>(user); }

// errno is cleared first so that a stale value from earlier work is not recorded as the cause of
// this failure. The first error recorded is kept, because later failures tend to be consequences
// of it.
StreamHandle FLT_CALL pathOpen(const char *path, int32_t flags, int32_t mode, FltValue user) {
  errno = 0;
  const StreamHandle handle = kernOpen(path, flags, mode, 0);
  if (handle == -1 && !watchOf(user).error) watchOf(user).error = errno;
  return handle;
}

// A result of 0 is the end of the file, not an error, so only a negative count is recorded in the
// watch.
int32_t FLT_CALL pathRead(StreamHandle handle, void *buffer, int32_t count, FltValue user) {
  errno = 0;
  const int32_t n = kernRead(handle, buffer, count, 0);
  if (n < 0 && !watchOf(user).error) watchOf(user).error = errno;
  return n;
}

int32_t FLT_CALL pathWrite(StreamHandle handle, const void *buffer, int32_t count, FltValue) {
  return kernWrite(handle, buffer, count, 0);
}

int32_t FLT_CALL pathSeek(StreamHandle handle, int32_t offset, int32_t origin, FltValue) {
  return kernSeek(handle, offset, origin, 0);
}

int32_t FLT_CALL pathClose(StreamHandle handle, FltValue) { return kernClose(handle, 0); }

// What a request reads: the source's routines and their user data. A memory
// source larger than a stream can address is refused rather than cut.
struct Reader {
  // The settings hold the address of the memory or watch field of this same record as user data. A
  // Reader must therefore stay where prepareReader filled it: a copy would still point into the
  // original.
  HostSettings settings;
  HostMemory memory;
  PathWatch watch;
  const char *fileName;
};

// The record is cleared before the source is checked, so callers may read watch.error even when
// the source is refused. A path takes precedence over bytes when a source has both.
int32_t prepareReader(const HostSource *source, Reader *reader) {
  memset(reader, 0, sizeof *reader);
  if (!source) return HOST_BAD_ARGUMENT;
  if (source->path) {
    hostFillSettings(&reader->settings, pathOpen, pathRead, pathWrite, pathSeek, pathClose,
                     reinterpret_cast<FltValue>(&reader->watch));
    reader->fileName = source->path;
    return FLT_SUCCESS;
  }
  // Null bytes are accepted with a size of 0: that is an empty source, and the memory stream
  // reports end of file at once.
  if (!source->bytes && source->size) return HOST_BAD_ARGUMENT;
  if (source->size > static_cast<uint64_t>(INT32_MAX)) return HOST_TOO_LARGE;
  reader->memory.data = source->bytes;
  reader->memory.size = source->size;
  hostMemorySettings(&reader->settings, &reader->memory);
  reader->fileName = "memory";
  return FLT_SUCCESS;
}

// The source prepared and opened for reading, as a host opens a stream for
// fltInfo; the caller closes the handle.
int32_t openReader(const HostSource *source, Reader *reader, StreamHandle *handle) {
  // When this returns anything but FLT_SUCCESS there is no open handle, so the caller must not
  // close one.
  const int32_t status = prepareReader(source, reader);
  if (status != FLT_SUCCESS) return status;
  const HostSettings &streams = reader->settings;
  *handle =
      streams.openRoutine(reader->fileName, FLT_OPEN_READ, FLT_MODE_READABLE, streams.openUserData);
  return *handle == -1 ? FLT_OPEN_FAILED : FLT_SUCCESS;
}

// The status on its way out, errno set to the system's error behind it.
int32_t answer(int32_t status, int32_t error) {
  // errno is written on success too, as 0, so a caller who looks at it after the call does not see
  // a leftover value.
  errno = status == FLT_SUCCESS ? 0 : error;
  return status;
}

// ---- loads ----

// Each byte of a packed row as its eight pixels, one byte each: a table, so
// that unpacking costs a copy a byte rather than a shift a pixel.
struct SpreadTable {
  // Indexed by the packed byte, first pixel first: bit 7 lands in column 0. The byte 0x81 gives 1,
  // 0, 0, 0, 0, 0, 0, 1.
  uint8_t pixels[256][8];
};

constexpr SpreadTable spreadTable() {
  SpreadTable table = {};
  for (int value = 0; value < 256; value++)
    for (int bit = 0; bit < 8; bit++)
      table.pixels[value][bit] = static_cast<uint8_t>((value >> (7 - bit)) & 1);
  return table;
}

// Built at compile time, so the table needs no set-up call and threads can read it together.
constexpr SpreadTable kSpread = spreadTable();

struct LoadJob {
  const HostBitmap *bitmap;
  int32_t next;  // the row the module must deliver next
};

int32_t FLT_CALL takeRow(FltValue callbackData, ImageDesc *, const uint8_t *row, uint32_t,
                         int32_t rowIndex, int32_t rowCount, FltValue) {
  // Rows are accepted strictly in the order 0, 1, 2 and so on, one at a time. The bound against
  // the bitmap's height keeps the copy inside the buffer that checkBitmap measured, even if more
  // rows arrive than the caller made room for.
  LoadJob &job = *reinterpret_cast<LoadJob *>(callbackData);
  const HostBitmap *bitmap = job.bitmap;
  if (rowIndex != job.next || rowCount != 1 || rowIndex >= bitmap->height || !row)
    return HOST_ROW_ORDER;  // the answer ends the load and becomes its status
  // The row index is widened before the multiplication, as rows times stride can exceed 32 bits.
  uint8_t *to = bitmap->rows + static_cast<uint64_t>(rowIndex) * bitmap->stride;
  const int32_t width = bitmap->width;
  if (bitmap->pixels == HOST_PIXELS_BYTES) {
    // Whole bytes go through the table and the last few pixels are shifted out singly, so nothing
    // is written past the row's width. For a width of 10, one table copy fills pixels 0 to 7 and
    // the loop takes pixels 8 and 9 from bits 7 and 6 of row[1].
    const int32_t whole = width >> 3;
    for (int32_t i = 0; i < whole; i++) memcpy(to + 8 * i, kSpread.pixels[row[i]], 8);
    for (int32_t x = whole * 8; x < width; x++) to[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  } else {
    const size_t bytes = static_cast<size_t>(packedRowBytes(width));
    memcpy(to, row, bytes);
    // Clears the padding bits after the last pixel, so the caller gets the same bytes whatever the
    // source held there. For a width of 10, 0xff00 >> 2 is 0x3fc0, whose low byte 0xc0 keeps the
    // two top bits. Widths that are multiples of 8 have no padding.
    if (width & 7) to[bytes - 1] &= static_cast<uint8_t>(0xff00 >> (width & 7));
  }
  // Advanced only once the row is stored; hostLoad compares this count with the height to notice a
  // load that ended early.
  job.next++;
  return FLT_SUCCESS;
}

// ---- saves ----

struct SaveJob {
  // A copy of the caller's record; the row routine and its user data are called from convertRow.
  HostRows rows;
  ImageDesc prepared;
  uint8_t *row;             // the module's row buffer, one packed row
  uint8_t colorRecord[16];  // byte 10 below 127: clear bits are dark
  // The row the module must ask for next. It also counts the rows delivered, which saveRows checks
  // at the end.
  int32_t next;
};

SaveJob &saveJobOf(FltValue hostData1) { return *reinterpret_cast<SaveJob *>(hostData1); }

int32_t FLT_CALL convertStart(ImageDesc *, ImageDesc **prepared, int32_t, FltValue *,
                              uint8_t **rowBuffer, int32_t, FltValue hostData1, FltValue,
                              uint8_t **colorRecord) {
  // The module is handed pointers into the job and to its row buffer, all owned by saveRows or its
  // caller. Nothing is allocated here, which is why convertEnd has nothing to release.
  SaveJob &job = saveJobOf(hostData1);
  *prepared = &job.prepared;
  *rowBuffer = job.row;
  *colorRecord = job.colorRecord;
  return FLT_SUCCESS;
}

int32_t FLT_CALL convertRow(ImageDesc *, ImageDesc *, uint8_t *rowBuffer, int32_t rowIndex,
                            int32_t rowCount, FltValue, FltValue hostData1, FltValue, uint8_t *) {
  SaveJob &job = saveJobOf(hostData1);
  // Rows must be asked for in order and singly, so a caller's row routine may produce them as a
  // stream without being able to go back.
  if (rowIndex != job.next || rowCount != 1 || rowIndex >= job.rows.height) return HOST_ROW_ORDER;
  // The routine fills the module's buffer directly. A status other than FLT_SUCCESS is handed on
  // unchanged, and next stays put, so the failed row is not counted as delivered.
  const int32_t status = job.rows.row(job.rows.userData, rowIndex, rowBuffer);
  if (status != FLT_SUCCESS) return status;
  job.next++;
  return FLT_SUCCESS;
}

// The rows of a caller's bitmap, packed for the module.
int32_t bitmapRow(FltValue userData, int32_t rowIndex, uint8_t *row) {
  const HostBitmap *bitmap = reinterpret_cast<const HostBitmap *>(userData);
  const uint8_t *from = bitmap->rows + static_cast<uint64_t>(rowIndex) * bitmap->stride;
  const int32_t width = bitmap->width;
  const size_t bytes = static_cast<size_t>(packedRowBytes(width));
  if (bitmap->pixels == HOST_PIXELS_BYTES) {
    // Bits are only ever set in the loop below, so the reused buffer must first lose the previous
    // row. This leaves the padding bits clear as well. Any nonzero byte counts as a set pixel:
    // pixel 9 sets 0x80 >> 1 = 0x40 in row[1].
    memset(row, 0, bytes);
    for (int32_t x = 0; x < width; x++)
      if (from[x]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  } else {
    memcpy(row, from, bytes);
  }
  return FLT_SUCCESS;
}

int32_t FLT_CALL convertEnd(ImageDesc *, ImageDesc **, FltValue *, uint8_t **, uint8_t **) {
  return FLT_SUCCESS;
}

// ---- sinks ----

int32_t fdWrite(FltValue user, const void *bytes, int32_t count) {
  const int fd = static_cast<int>(static_cast<intptr_t>(user));
  const char *at = static_cast<const char *>(bytes);
  int32_t left = count;
  while (left > 0) {
    const ssize_t n = write(fd, at, static_cast<size_t>(left));
    // An interrupted call wrote nothing, so the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return count - left;
    at += n;
    left -= static_cast<int32_t>(n);
  }
  return count;
}

int32_t bufferWrite(FltValue user, const void *bytes, int32_t count) {
  HostBuffer &buffer = *reinterpret_cast<HostBuffer *>(user);
  if (count < 0) return -1;
  const uint64_t need = buffer.size + static_cast<uint64_t>(count);
  if (need > buffer.capacity) {
    // Capacity starts at 65536 and doubles, which keeps the total copying proportional to the
    // final size. A need of 100000 bytes in an empty buffer gives 131072.
    uint64_t capacity = buffer.capacity ? buffer.capacity : 65536;
    while (capacity < need) capacity *= 2;
    if (capacity > SIZE_MAX) {
      errno = ENOMEM;
      return -1;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block alive.
    // The buffer then still owns its earlier contents, and hostBufferFree can release them.
    void *grown = realloc(buffer.data, static_cast<size_t>(capacity));
    if (!grown) {
      errno = ENOMEM;
      return -1;
    }
    buffer.data = static_cast<uint8_t *>(grown);
    buffer.capacity = capacity;
  }
  memcpy(buffer.data + buffer.size, bytes, static_cast<size_t>(count));
  buffer.size = need;
  return count;
}

// ---- the header scan ----

constexpr int32_t kLineMax = 255;  // the longest text the module's line reader gives

// The module's reading of an integer literal: any C base, an optional sign,
// saturated at the ends of the 32-bit range; no digits give 0.
int32_t parseInt(const char *text) {
  // Only blanks, tabs and the control characters from tab to carriage return are skipped before
  // the sign. Examples: "0x1F" gives 31, "010" gives 8, "-5" gives -5, and "08" gives 0 because 8
  // is not an octal digit and ends the number.
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  uint32_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading zero is not skipped: the loop reads it as a digit, so a plain "0" counts as
    // having digits.
    base = 8;
  }
  uint64_t magnitude = 0;
  bool digits = false;
  for (;; p++) {
    uint32_t digit;
    if (*p >= '0' && *p <= '9')
      digit = static_cast<uint32_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'z')
      digit = static_cast<uint32_t>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'Z')
      digit = static_cast<uint32_t>(*p - 'A' + 10);
    else
      break;
    if (digit >= base) break;
    digits = true;
    // Once the value passes the 32-bit range it stops growing, though the remaining digits are
    // still consumed. At most UINT32_MAX * 16 + 15 is formed, which fits easily in 64 bits, and
    // the lines below saturate it.
    if (magnitude <= UINT32_MAX) magnitude = magnitude * base + digit;
  }
  if (!digits) return 0;
  // INT32_MIN is returned for magnitudes from 2147483648 up, so the negation is applied only to
  // values that fit in int32_t.
  if (negative) return magnitude >= 2147483648u ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

// The last `c` among the first `length` bytes of `text`, or null.
const char *lastOf(const char *text, char c, size_t length) {
  while (length > 0)
    if (text[--length] == c) return text + length;
  return nullptr;
}

// The length is passed in because the text usually runs on past it: a token inside a line is
// compared without being cut out or terminated.
bool endsWith(const char *text, size_t length, const char *suffix) {
  const size_t n = strlen(suffix);
  return length >= n && memcmp(text + length - n, suffix, n) == 0;
}

// The next token of `text` at or after *at, delimited by `delimiters`.
bool nextToken(const char *text, size_t *at, const char *delimiters, size_t *start,
               size_t *length) {
  // Skips leading delimiters, then measures up to the next one, and moves *at to the token's end
  // so calls can be chained. In " t_width 8" the first call gives start 1 and length 7, the second
  // start 9 and length 1. The outputs are left unset when no token remains.
  size_t i = *at + strspn(text + *at, delimiters);
  if (!text[i]) return false;
  *start = i;
  *length = strcspn(text + i, delimiters);
  *at = i + *length;
  return true;
}

}  // namespace

// ---- the opaque records ----

struct HostScan {
  // The line being gathered. It outlives a single hostScanFeed call, so a line split between two
  // chunks is still read whole.
  char line[kLineMax + 1];
  int32_t fill;
  // Set once a line names the identifier followed by "_bits"; later input is then ignored.
  int32_t done;
  int32_t fixed;  // the identifier is fixed
  int32_t hasX, hasY;
  int32_t x, y;
  char identifier[kLineMax + 1];
};

namespace {

void scanLine(HostScan *scan) {
  const char *line = scan->line;
  const char *define = strstr(line, "#define");
  if (define) {
    // The text after "#define", which need not begin the line. Both tokens must be present, and a
    // name without an underscore is passed over.
    const char *rest = define + 7;
    size_t at = 0, nameAt, nameLength, valueAt, valueLength;
    if (!nextToken(rest, &at, " \t", &nameAt, &nameLength)) return;
    if (!nextToken(rest, &at, " \t\n", &valueAt, &valueLength)) return;
    const char *name = rest + nameAt;
    const char *last = lastOf(name, '_', nameLength);
    if (!last) return;
    // The first usable define settles the identifier: the name up to its last underscore.
    // "t_xbm_width" gives "t_xbm". Later defines, the hot spot's among them, leave it alone.
    if (!scan->fixed) {
      memcpy(scan->identifier, name, static_cast<size_t>(last - name));
      scan->identifier[last - name] = 0;
      scan->fixed = 1;
    }
    char value[kLineMax + 1];
    // The value token is not terminated within the line, and parseInt needs a terminated string.
    // It is shorter than the line, so it fits the buffer.
    memcpy(value, rest + valueAt, valueLength);
    value[valueLength] = 0;
    if (endsWith(name, nameLength, "_x_hot")) {
      scan->x = parseInt(value);
      scan->hasX = 1;
    } else if (endsWith(name, nameLength, "_y_hot")) {
      scan->y = parseInt(value);
      scan->hasY = 1;
    }
    return;
  }
  // The array line can only be recognised once an identifier is known, so a matching line before
  // the first define does not end the scan.
  if (!scan->fixed) return;
  char pattern[kLineMax + 6];
  const size_t length = strlen(scan->identifier);
  // Copying 6 bytes brings the terminating zero along with "_bits". The buffer has 6 bytes more
  // than the longest line for this.
  memcpy(pattern, scan->identifier, length);
  memcpy(pattern + length, "_bits", 6);
  if (strstr(line, pattern)) scan->done = 1;
}

}  // namespace

// ---- the write stream ----

namespace {

constexpr int32_t kStageSize = 65536;
constexpr int32_t kHeaderMax = 1024;  // the module's header fits its own 1024-byte buffer
constexpr uint64_t kItemsPerLine = 12;

// Where the re-layout stands in the module's text.
enum Phase : int32_t {
  kHeaderText,  // before the array's opening brace
  kBetween,     // between items: blanks, commas, line ends
  kAfterZero,   // "0" of an item
  kHighDigit,   // "0x"
  kLowDigit,    // "0x" and one digit
  kClosed       // after "}": only "; " and the line end may follow
};

}  // namespace

struct HostWriteStream {
  HostSink sink;
  int32_t layout;
  HostHotSpot hotSpot;
  // Sticky: after the first failure flush drops what is staged and writeWrite refuses more, so the
  // sink receives nothing after a gap.
  int32_t status;  // 1, or the stream's own failure
  int32_t error;   // errno of the sink's failure
  // Counts the module's text, not the re-laid text, which has another length. Seeks are answered
  // from this, so the module sees positions that agree with its own writes.
  int64_t taken;   // bytes the module handed over: its position in the file
  int32_t phase;
  int32_t headerFill;
  uint64_t items;     // items re-laid so far
  // Set by relayHeader from the width and height. Too many items fail in kLowDigit, too few at the
  // closing brace.
  uint64_t expected;  // items the header's size calls for
  uint32_t value;     // the item being read
  int32_t fill;       // bytes staged
  char header[kHeaderMax];
  uint8_t stage[kStageSize];
};

namespace {

// The single place where the sink is called. A short count makes the failure permanent, and the
// staged bytes are discarded in both cases, so put can go on filling without overrunning the
// stage.
void flush(HostWriteStream *stream) {
  if (stream->fill == 0 || stream->status != FLT_SUCCESS) {
    stream->fill = 0;
    return;
  }
  errno = 0;
  const int32_t n = stream->sink.write(stream->sink.userData, stream->stage, stream->fill);
  if (n != stream->fill) {
    stream->status = HOST_SINK_FAILED;
    // A sink need not set errno. EIO stands in, so a failed sink does not report error 0.
    stream->error = errno ? errno : EIO;
  }
  stream->fill = 0;
}

void put(HostWriteStream *stream, const void *bytes, size_t length) {
  const char *from = static_cast<const char *>(bytes);
  while (length > 0) {
    // The stage is emptied only when more room is needed. A sink failure may therefore show up in
    // a later write, at close, or in hostWriteStreamEnd.
    if (stream->fill == kStageSize) flush(stream);
    size_t n = static_cast<size_t>(kStageSize - stream->fill);
    if (n > length) n = length;
    memcpy(stream->stage + stream->fill, from, n);
    stream->fill += static_cast<int32_t>(n);
    from += n;
    length -= n;
  }
}

void putText(HostWriteStream *stream, const char *text) { put(stream, text, strlen(text)); }

void putNumber(HostWriteStream *stream, int32_t value) {
  // Digits are produced from the last to the first, so the buffer is filled backwards. The longest
  // text, "-2147483648", takes 11 of the 12 bytes.
  char digits[12];
  char *p = digits + sizeof digits;
  // Negating as unsigned gives the right magnitude for INT32_MIN too, where negating the signed
  // value would overflow.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--p = '-';
  put(stream, p, static_cast<size_t>(digits + sizeof digits - p));
}

// One line of the module's header: "#define ID_<what> N " (one blank before
// the line end). Sets the identifier's length and the number.
bool headerDefine(const char *line, size_t length, const char *what, size_t *identifier,
                  int32_t *number) {
  // For "#define t_width 8 " the length is 18. The trailing blank is left out of the search, the
  // last blank before it is at offset 15, and the identifier's length is 15 - 8 - 6 = 1.
  if (length < 9 || memcmp(line, "#define ", 8) != 0 || line[length - 1] != ' ') return false;
  const char *space = lastOf(line + 8, ' ', length - 9);
  if (!space || !endsWith(line, static_cast<size_t>(space - line), what)) return false;
  const char *digits = space + 1;
  const char *end = line + length - 1;
  if (digits < end && *digits == '-') digits++;
  if (digits == end) return false;
  for (const char *p = digits; p < end; p++)
    if (*p < '0' || *p > '9') return false;
  char text[16];
  // The digits are copied out to be terminated for parseInt. A number too long for the small
  // buffer is refused rather than cut.
  if (end - (space + 1) >= static_cast<ptrdiff_t>(sizeof text)) return false;
  memcpy(text, space + 1, static_cast<size_t>(end - (space + 1)));
  text[end - (space + 1)] = 0;
  *number = parseInt(text);
  *identifier = static_cast<size_t>(space - line) - 8 - strlen(what);
  return true;
}

// The module's header, complete up to its opening brace, re-laid. Anything
// but the three pieces the module writes is refused, so that a change in
// the module's text shows as a failure rather than as a wrong file.
bool relayHeader(HostWriteStream *stream) {
  const char *text = stream->header;
  const size_t length = static_cast<size_t>(stream->headerFill);
  const char *first = static_cast<const char *>(memchr(text, '\n', length));
  if (!first) return false;
  const char *second = static_cast<const char *>(
      memchr(first + 1, '\n', length - static_cast<size_t>(first + 1 - text)));
  if (!second) return false;
  size_t id1, id2;
  int32_t width, height;
  if (!headerDefine(text, static_cast<size_t>(first - text), "_width", &id1, &width) ||
      !headerDefine(first + 1, static_cast<size_t>(second - first - 1), "_height", &id2, &height))
    return false;
  const char *id = text + 8;
  // The two defines must carry the same identifier, and the array line below is held to it as
  // well. The lengths are compared first, so memcmp does not run past the shorter name.
  if (id1 != id2 || memcmp(id, first + 1 + 8, id1) != 0) return false;
  static const char kOpen[] = "static unsigned char ";
  static const char kBits[] = "_bits[] = {";
  const char *third = second + 1;
  const size_t thirdLength = length - static_cast<size_t>(third - text);
  // An exact length match leaves no room for extra text between the name and the brace. With a
  // one-letter identifier the piece is 21 + 1 + 11 = 33 bytes.
  if (thirdLength != sizeof kOpen - 1 + id1 + sizeof kBits - 1 ||
      memcmp(third, kOpen, sizeof kOpen - 1) != 0 ||
      memcmp(third + sizeof kOpen - 1, id, id1) != 0 ||
      memcmp(third + sizeof kOpen - 1 + id1, kBits, sizeof kBits - 1) != 0)
    return false;

  // A size that is not positive expects no items, which lets writeClose finish an array without
  // rows. A width of 10 and a height of 3 expect 2 * 3 = 6.
  stream->expected =
      width > 0 && height > 0 ? packedRowBytes(width) * static_cast<uint64_t>(height) : 0;
  const struct {
    const char *suffix;
    int32_t value;
    bool shown;
  } lines[] = {{"_width ", width, true},
               {"_height ", height, true},
               {"_x_hot ", stream->hotSpot.x, stream->hotSpot.present != 0},
               {"_y_hot ", stream->hotSpot.y, stream->hotSpot.present != 0}};
  // Nothing is put out until the whole header has been checked. The hot spot lines follow the size
  // and appear only if one was given; the trailing blank before each line end is dropped.
  for (const auto &line : lines) {
    if (!line.shown) continue;
    putText(stream, "#define ");
    put(stream, id, id1);
    putText(stream, line.suffix);
    putNumber(stream, line.value);
    putText(stream, "\n");
  }
  put(stream, third, thirdLength);
  return true;
}

int32_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One item in the X11 layout, with what separates it from the one before.
void putItem(HostWriteStream *stream, uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  char text[12];
  size_t n = 0;
  // The separator goes before an item, so the last item has no comma after it. Items 0, 12, 24 and
  // so on begin a new line.
  if (stream->items == 0) {
    memcpy(text, "\n   ", 4);
    n = 4;
  } else if (stream->items % kItemsPerLine == 0) {
    memcpy(text, ",\n   ", 5);
    n = 5;
  } else {
    memcpy(text, ", ", 2);
    n = 2;
  }
  text[n++] = '0';
  text[n++] = 'x';
  text[n++] = kHex[value >> 4];
  text[n++] = kHex[value & 15];
  // Most items fit the stage and are copied in one piece. The one that would cross its end goes
  // through put, which splits it around a flush.
  if (stream->fill + static_cast<int32_t>(n) <= kStageSize) {
    memcpy(stream->stage + stream->fill, text, n);
    stream->fill += static_cast<int32_t>(n);
  } else {
    put(stream, text, n);
  }
  stream->items++;
}

// Re-lays count bytes of the module's text; false once the text is not the
// module's layout.
bool relay(HostWriteStream *stream, const char *bytes, int32_t count) {
  // All state lives in the stream, one character at a time, so the module may cut its writes
  // anywhere, even inside an item. For " 0x1f ," the phases run kBetween, kAfterZero, kHighDigit
  // (value 0x10), kLowDigit (item 0x1f) and back to kBetween.
  for (int32_t i = 0; i < count; i++) {
    const char c = bytes[i];
    switch (stream->phase) {
      case kHeaderText:
        if (stream->headerFill == kHeaderMax) return false;
        stream->header[stream->headerFill++] = c;
        // The brace is already stored when this runs, because relayHeader compares the array line
        // with the brace included.
        if (c == '{') {
          if (!relayHeader(stream)) return false;
          stream->phase = kBetween;
        }
        break;
      case kBetween:
        if (c == '0') {
          stream->phase = kAfterZero;
        } else if (c == '}') {
          if (stream->items != stream->expected) return false;
          putText(stream, "};\n");
          stream->phase = kClosed;
        } else if (c != ' ' && c != ',' && c != '\n') {
          return false;
        }
        break;
      case kAfterZero:
        if (c != 'x') return false;
        stream->phase = kHighDigit;
        break;
      case kHighDigit:
        if (hexDigit(c) < 0) return false;
        stream->value = static_cast<uint32_t>(hexDigit(c)) << 4;
        stream->phase = kLowDigit;
        break;
      case kLowDigit:
        if (hexDigit(c) < 0 || stream->items == stream->expected) return false;
        putItem(stream, stream->value | static_cast<uint32_t>(hexDigit(c)));
        stream->phase = kBetween;
        break;
      default:  // kClosed
        if (c != ';' && c != ' ' && c != '\n') return false;
        break;
    }
  }
  return true;
}

HostWriteStream &streamOf(FltValue user) { return *reinterpret_cast<HostWriteStream *>(user); }

constexpr StreamHandle kWriteHandle = 1;  // the one file a write stream holds

StreamHandle FLT_CALL writeOpen(const char *, int32_t flags, int32_t, FltValue user) {
  // A write stream accepts an open only with the read-write flag, and refuses it once the stream
  // has failed. The name is ignored: the text goes to the sink.
  if (!(flags & FLT_OPEN_READ_WRITE) || streamOf(user).status != FLT_SUCCESS) return -1;
  return kWriteHandle;
}

int32_t FLT_CALL writeRead(StreamHandle, void *, int32_t, FltValue) { return -1; }

int32_t FLT_CALL writeWrite(StreamHandle handle, const void *buffer, int32_t count, FltValue user) {
  HostWriteStream &stream = streamOf(user);
  if (handle != kWriteHandle || count < 0 || (count && !buffer) || stream.status != FLT_SUCCESS)
    return -1;
  if (stream.layout == HOST_LAYOUT_X11) {
    if (!relay(&stream, static_cast<const char *>(buffer), count)) {
      stream.status = HOST_BAD_LAYOUT;
      return -1;
    }
  } else {
    put(&stream, buffer, static_cast<size_t>(count));
  }
  stream.taken += count;
  // put returns nothing, so a flush that failed during this call is seen through the status.
  return stream.status == FLT_SUCCESS ? count : -1;
}

// The text goes out in one pass: the only moves are to where it stands.
int32_t FLT_CALL writeSeek(StreamHandle handle, int32_t offset, int32_t origin, FltValue user) {
  HostWriteStream &stream = streamOf(user);
  if (handle != kWriteHandle) return -1;
  const int64_t to = origin == FLT_SEEK_SET   ? offset
                     : origin == FLT_SEEK_CUR ? stream.taken + offset
                                              : -1;
  // A seek succeeds only as a question about the current position. After 100 bytes, an offset of 0
  // from the current position and an absolute offset of 100 both answer 100; any other target
  // fails, as sent text cannot be revisited.
  return to == stream.taken && to <= INT32_MAX ? static_cast<int32_t>(to) : -1;
}

int32_t FLT_CALL writeClose(StreamHandle handle, FltValue user) {
  HostWriteStream &stream = streamOf(user);
  if (handle != kWriteHandle) return -1;
  // A save of no rows leaves the array open: the X11 layout closes it.
  if (stream.layout == HOST_LAYOUT_X11 && stream.phase == kBetween && stream.expected == 0) {
    putText(&stream, "};\n");
    stream.phase = kClosed;
  }
  // Flushing here lets the module learn of a late sink failure from the result of its close. The
  // stream itself stays allocated until hostWriteStreamEnd.
  flush(&stream);
  return stream.status == FLT_SUCCESS ? 0 : -1;
}

// The header scan over an open stream, read from its start until the
// header ends; header is filled only on success.
int32_t scanStream(const HostSettings &streams, StreamHandle handle, HostHeader *header) {
  HostScan *scan = hostScanOpen();
  if (!scan) return HOST_NO_MEMORY;
  int32_t status = FLT_SUCCESS;
  // fltInfo has already read from this stream when hostInfoHeader calls, so the scan must go back
  // to the start itself.
  if (streams.seekRoutine(handle, 0, FLT_SEEK_SET, streams.seekUserData) != 0)
    status = FLT_SEEK_FAILED;
  char chunk[4096];
  while (status == FLT_SUCCESS) {
    const int32_t n = streams.readRoutine(handle, chunk, sizeof chunk, streams.readUserData);
    if (n < 0) status = FLT_READ_FAILED;
    // Reading stops at the end of the file, on an error, or as soon as the array line is found, so
    // the pixel data is mostly left unread.
    if (n <= 0 || hostScanFeed(scan, chunk, n) == 1) break;
  }
  // Runs on every path after a successful open, since it also frees the scan. A null header
  // discards what was gathered before a failure.
  hostScanEnd(scan, status == FLT_SUCCESS ? header : nullptr);
  return status;
}

// fltSave of the rows through the settings block's streams, the module
// filling `row`, one packed row, for each.
int32_t saveRows(const HostModule *module, const HostRows *rows, const char *name, int32_t invert,
                 HostSettings *settings, uint8_t *row) {
  // The job lives on the stack and the request carries its address as hostData1, so these pointers
  // are good only until module->save returns.
  SaveJob job;
  memset(&job, 0, sizeof job);
  job.rows = *rows;
  job.row = row;
  job.prepared.width = rows->width;
  job.prepared.height = rows->height;
  job.prepared.orientation = 1;  // top-down: the module asks for rows 0, 1, 2, ...
  // The module takes its polarity from this byte: 255 keeps set bits dark, 0 makes the clear bits
  // the dark ones. The rows themselves are not changed.
  job.colorRecord[10] = invert ? 0 : 255;
  ImageDesc image = job.prepared;
  SaveRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = name ? name : "noname";
  request.image = &image;
  request.bitsPerPixel = 1;
  request.hostData1 = reinterpret_cast<FltValue>(&job);
  request.convertStart = convertStart;
  request.convertRow = convertRow;
  request.convertEnd = convertEnd;
  request.settings = settings;
  int32_t status = module->save(&request);
  // A save that reports success without having asked for all rows is turned into a failure.
  if (status == FLT_SUCCESS && job.next != rows->height) status = HOST_ROW_ORDER;
  return status;
}

}  // namespace

extern "C" {

void hostFillSettings(HostSettings *settings, FltOpenRoutine open, FltReadRoutine read,
                      FltWriteRoutine write, FltSeekRoutine seek, FltCloseRoutine close,
                      FltValue userData) {
  *settings = fltFreshSettings();
  settings->openRoutine = open;
  settings->readRoutine = read;
  settings->writeRoutine = write;
  settings->seekRoutine = seek;
  settings->closeRoutine = close;
  // All five routines receive the same user data, so one record has to serve the whole stream.
  settings->openUserData = settings->readUserData = settings->writeUserData = userData;
  settings->seekUserData = settings->closeUserData = userData;
  settings->kernelValue = kernQueryValue();
}

const char *hostStatusName(int32_t status) {
  const StatusEntry *entry = statusEntry(status);
  return entry ? entry->name : "HOST_UNKNOWN";
}

const char *hostStatusText(int32_t status) {
  const StatusEntry *entry = statusEntry(status);
  return entry ? entry->text : "an unknown status";
}

void hostMemorySettings(HostSettings *settings, HostMemory *memory) {
  hostFillSettings(settings, memoryOpen, memoryRead, memoryWrite, memorySeek, memoryClose,
                   reinterpret_cast<FltValue>(memory));
}

void hostBufferFree(HostBuffer *buffer) {
  if (!buffer) return;
  free(buffer->data);
  // Leaves the buffer empty and reusable: a second call frees null, and a later write starts
  // growing from nothing.
  memset(buffer, 0, sizeof *buffer);
}

void hostSinkFd(HostSink *sink, int32_t fd) {
  sink->write = fdWrite;
  sink->userData = static_cast<FltValue>(static_cast<intptr_t>(fd));
}

void hostSinkBuffer(HostSink *sink, HostBuffer *buffer) {
  sink->write = bufferWrite;
  sink->userData = reinterpret_cast<FltValue>(buffer);
}

HostWriteStream *hostWriteStreamOpen(const HostSink *sink, int32_t layout,
                                     const HostHotSpot *hotSpot) {
  // Null means either a bad argument or no memory. hostSave checks its arguments beforehand, so
  // that it can report a null from here as HOST_NO_MEMORY.
  if (!sink || !sink->write || (layout != HOST_LAYOUT_MODULE && layout != HOST_LAYOUT_X11))
    return nullptr;
  // A hot spot can be written only while the header is re-laid; the module's own layout is passed
  // through unchanged and has no step that would add it.
  if (hotSpot && hotSpot->present && layout != HOST_LAYOUT_X11) return nullptr;
  // The record is large (its staging buffer) and its fields start cleared.
  HostWriteStream *stream = static_cast<HostWriteStream *>(calloc(1, sizeof(HostWriteStream)));
  if (!stream) return nullptr;
  stream->sink = *sink;
  stream->layout = layout;
  if (hotSpot && hotSpot->present) stream->hotSpot = *hotSpot;
  stream->status = FLT_SUCCESS;
  stream->phase = kHeaderText;
  return stream;
}

void hostWriteSettings(HostSettings *settings, HostWriteStream *stream) {
  hostFillSettings(settings, writeOpen, writeRead, writeWrite, writeSeek, writeClose,
                   reinterpret_cast<FltValue>(stream));
}

// Ends the stream and frees it, so it must be called exactly once, after the module has returned.
// Settings made by hostWriteSettings point at the stream and are of no use afterwards.
int32_t hostWriteStreamEnd(HostWriteStream *stream, int32_t moduleStatus) {
  if (!stream) return answer(moduleStatus, 0);
  flush(stream);
  int32_t status = stream->status;
  const int32_t error = stream->error;
  // The stream's own failure outranks the module's status, which is then likely just the echo of a
  // refused write. The module's status counts when the stream is intact, and a re-laid text that
  // never reached its closing brace is a failure even if both report success.
  if (status == FLT_SUCCESS) status = moduleStatus;
  if (status == FLT_SUCCESS && stream->layout == HOST_LAYOUT_X11 && stream->phase != kClosed)
    status = HOST_BAD_LAYOUT;
  free(stream);
  return answer(status, error);
}

int32_t hostInfo(const HostModule *module, const HostSource *source, HostInfo *info) {
  return hostInfoHeader(module, source, info, nullptr);
}

int32_t hostInfoHeader(const HostModule *module, const HostSource *source, HostInfo *info,
                       HostHeader *header) {
  if (header) memset(header, 0, sizeof *header);
  if (!module || !module->info || !info) return answer(HOST_BAD_ARGUMENT, 0);
  memset(info, 0, sizeof *info);
  Reader reader;
  StreamHandle handle;
  int32_t status = openReader(source, &reader, &handle);
  // No handle is open here, so there is nothing to close.
  if (status != FLT_SUCCESS) return answer(status, reader.watch.error);
  const HostSettings &streams = reader.settings;
  FileInfo fileInfo;
  memset(&fileInfo, 0, sizeof fileInfo);
  InfoRequest request;
  memset(&request, 0, sizeof request);
  request.handle = handle;
  request.info = &fileInfo;
  request.settings = &reader.settings;
  status = module->info(&request);
  if (status == FLT_SUCCESS) {
    info->width = fileInfo.width;
    info->height = fileInfo.height;
    info->bitsPerPixel = fileInfo.bitsPerPixel;
    info->imageSize = fileInfo.imageSize;
  }
  // The scan reads the same stream again from its start.
  if (status == FLT_SUCCESS && header) status = scanStream(streams, handle, header);
  // Closed on every path once the open has succeeded, whether or not fltInfo or the scan failed.
  streams.closeRoutine(handle, streams.closeUserData);
  return answer(status, status == HOST_NO_MEMORY ? ENOMEM : reader.watch.error);
}

int32_t hostLoad(const HostModule *module, const HostSource *source, const HostBitmap *bitmap) {
  if (!module || !module->load) return answer(HOST_BAD_ARGUMENT, 0);
  int32_t status = checkBitmap(bitmap);
  if (status != FLT_SUCCESS) return answer(status, 0);
  Reader reader;
  status = prepareReader(source, &reader);
  if (status != FLT_SUCCESS) return answer(status, 0);
  ImageDesc image;
  memset(&image, 0, sizeof image);
  // The expected size comes from the caller's bitmap, usually filled in after hostInfo. takeRow
  // and the row count check below hold the load to that height.
  image.width = bitmap->width;
  image.height = bitmap->height;
  LoadJob job = {bitmap, 0};
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = reader.fileName;
  request.image = &image;
  request.rowCallback = takeRow;
  request.callbackData = reinterpret_cast<FltValue>(&job);
  request.settings = &reader.settings;
  status = module->load(&request);
  if (status == FLT_SUCCESS && job.next != bitmap->height) status = HOST_ROW_ORDER;
  return answer(status, reader.watch.error);
}

int32_t hostSave(const HostModule *module, const HostBitmap *bitmap, const HostSaveOptions *options,
                 const HostSink *sink) {
  if (!module || !module->save || !options || !sink || !sink->write)
    return answer(HOST_BAD_ARGUMENT, 0);
  if (options->layout != HOST_LAYOUT_MODULE && options->layout != HOST_LAYOUT_X11)
    return answer(HOST_BAD_ARGUMENT, 0);
  if (options->hotSpot.present && options->layout != HOST_LAYOUT_X11)
    return answer(HOST_BAD_ARGUMENT, 0);
  int32_t status = checkBitmap(bitmap);
  if (status != FLT_SUCCESS) return answer(status, 0);
  const HostRows rows = {bitmap->width, bitmap->height, bitmapRow,
                         reinterpret_cast<FltValue>(bitmap)};
  uint8_t *row = static_cast<uint8_t *>(malloc(static_cast<size_t>(packedRowBytes(rows.width))));
  HostWriteStream *stream = hostWriteStreamOpen(sink, options->layout, &options->hotSpot);
  // Either allocation may have failed alone. free and hostWriteStreamEnd both accept null, and
  // answer comes last so that their effect on errno is overwritten.
  if (!row || !stream) {
    free(row);
    hostWriteStreamEnd(stream, FLT_SUCCESS);
    return answer(HOST_NO_MEMORY, ENOMEM);
  }
  HostSettings settings;
  hostWriteSettings(&settings, stream);
  status = saveRows(module, &rows, options->name, options->invert, &settings, row);
  free(row);
  // The module's status goes through the stream's end, which flushes what is left, decides between
  // the two statuses and sets errno.
  return hostWriteStreamEnd(stream, status);
}

// Saves through settings the caller supplies, so no stream is made or ended here. A caller who
// filled them with hostWriteSettings must still call hostWriteStreamEnd with the returned status.
int32_t hostSaveRows(const HostModule *module, const HostRows *rows, const char *name,
                     int32_t invert, HostSettings *settings) {
  if (!module || !module->save || !rows || !rows->row || rows->width < 1 || rows->height < 1 ||
      !settings)
    return HOST_BAD_ARGUMENT;
  // Cleared, so that a routine that leaves the padding bits alone gives clear ones.
  uint8_t *row =
      static_cast<uint8_t *>(calloc(static_cast<size_t>(packedRowBytes(rows->width)), 1));
  if (!row) return answer(HOST_NO_MEMORY, ENOMEM);
  const int32_t status = saveRows(module, rows, name, invert, settings, row);
  free(row);
  return status;
}

HostScan *hostScanOpen(void) { return static_cast<HostScan *>(calloc(1, sizeof(HostScan))); }

// Returns 1 once the header has ended, 0 while more input is wanted, or HOST_BAD_ARGUMENT. The
// rest of a chunk after the array line is not looked at.
int32_t hostScanFeed(HostScan *scan, const void *bytes, int32_t count) {
  if (!scan || count < 0 || (count && !bytes)) return HOST_BAD_ARGUMENT;
  const char *text = static_cast<const char *>(bytes);
  for (int32_t i = 0; i < count && !scan->done; i++) {
    // A CR LF pair therefore gives an extra empty line, which matches neither a define nor the
    // array and does no harm.
    if (text[i] == '\n' || text[i] == '\r') {  // both end a line, as for the module
      scan->line[scan->fill] = 0;
      scanLine(scan);
      scan->fill = 0;
    } else if (scan->fill < kLineMax) {
      scan->line[scan->fill++] = text[i];
    }
  }
  return scan->done;
}

void hostScanEnd(HostScan *scan, HostHeader *header) {
  if (header) memset(header, 0, sizeof *header);
  if (!scan) return;
  // The last line may lack a line end and has not been looked at yet.
  if (!scan->done && scan->fill > 0) {
    scan->line[scan->fill] = 0;
    scanLine(scan);
  }
  if (header && scan->done) {
    header->found = 1;
    memcpy(header->identifier, scan->identifier, sizeof header->identifier);
    // A hot spot needs both coordinates; with just one of the two defines it is reported as
    // absent.
    if (scan->hasX && scan->hasY) {
      header->hotSpot.present = 1;
      header->hotSpot.x = scan->x;
      header->hotSpot.y = scan->y;
    }
  }
  free(scan);
}

int32_t hostScanText(const void *bytes, uint64_t size, HostHeader *header) {
  if (!header || (size && !bytes)) return answer(HOST_BAD_ARGUMENT, 0);
  HostScan *scan = hostScanOpen();
  if (!scan) {
    memset(header, 0, sizeof *header);
    return answer(HOST_NO_MEMORY, ENOMEM);
  }
  const char *text = static_cast<const char *>(bytes);
  while (size > 0) {
    // hostScanFeed takes a 32-bit count, so a larger text goes in pieces; the scan keeps an
    // unfinished line between them.
    const int32_t n = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    if (hostScanFeed(scan, text, n) == 1) break;
    text += n;
    size -= static_cast<uint64_t>(n);
  }
  hostScanEnd(scan, header);
  return answer(FLT_SUCCESS, 0);
}

int32_t hostScanSource(const HostSource *source, HostHeader *header) {
  if (!source || !header) return answer(HOST_BAD_ARGUMENT, 0);
  memset(header, 0, sizeof *header);
  Reader reader;
  StreamHandle handle;
  int32_t status = openReader(source, &reader, &handle);
  if (status != FLT_SUCCESS) return answer(status, reader.watch.error);
  const HostSettings &streams = reader.settings;
  status = scanStream(streams, handle, header);
  streams.closeRoutine(handle, streams.closeUserData);
  return answer(status, status == HOST_NO_MEMORY ? ENOMEM : reader.watch.error);
}

}  // extern "C"
