// Google Benchmark cases of the module's hot paths, reported as bytes of XBM
// text per second: the line reader, the header parser, the row decoder, the
// row writer, and whole loads and saves through in-memory stream routines and
// through the kernel's default routines on a real file.
//
//   build/bench/xbmbench [--benchmark_filter=Load]
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "kernel/kernel.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"
#include "xbm/writer/writer.h"

namespace {

// ---- test images ----

enum class Layout { TwelvePerLine, RowPerLine, Short };

// Xorshift generator: the same n and seed give the same bytes on every run, so timings of
// different builds are taken on identical images.
std::vector<uint8_t> randomBytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  // The added constant keeps the state away from zero for the small seeds used here. A zero state
  // would stay zero under the shifts and xors below, giving only zero bytes.
  uint64_t s = seed * 2654435761u + 88172645463325252ull;
  for (auto &b : out) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    // The multiplication mixes low bits upwards, so the top byte of the product is the best spread
    // one to take.
    b = static_cast<uint8_t>((s * 0x2545F4914F6CDD1Dull) >> 56);
  }
  return out;
}

// XBM text of a random image: bitmap-editor layout (twelve 8-bit items per
// line), the module's own layout (one row per line), or 16-bit items.
std::string makeXbm(int width, int height, Layout layout) {
  const bool wide = layout == Layout::Short;
  // Rounds up to whole items: width 8192 gives 512 shorts or 1024 bytes, and width 9 still takes 2
  // bytes.
  const size_t perRow =
      wide ? static_cast<size_t>(width + 15) / 16 : static_cast<size_t>(width + 7) / 8;
  const size_t total = perRow * static_cast<size_t>(height);
  // Two bytes per item cover the 16-bit layout; the 8-bit layouts use only the first half.
  std::vector<uint8_t> raw = randomBytes(total * 2, 7);
  std::string t = "#define img_width " + std::to_string(width) + "\n#define img_height " +
                  std::to_string(height) + "\nstatic unsigned " + (wide ? "short" : "char") +
                  " img_bits[] = {";
  t.reserve(total * 8 + 200);
  char item[16];
  for (size_t i = 0; i < total; i++) {
    const bool last = i + 1 == total;
    if (layout == Layout::RowPerLine) {
      // The break comes before the first item of a row, so the opening brace stands alone on its
      // line.
      if (i % perRow == 0) t += '\n';
      std::snprintf(item, sizeof item, last ? " 0x%02x }; \n" : " 0x%02x ,", raw[i]);
    } else {
      // Lines are counted over the whole image, not per row. With 1024 items per row, 1024 % 12 is
      // 4, so the second row starts at the fifth item of a line and a decoder must carry on
      // mid-line.
      if (i % 12 == 0) t += "\n   ";
      // The low byte comes first: raw bytes 0x34, 0x12 become 0x1234.
      unsigned v = wide ? raw[2 * i] | raw[2 * i + 1] << 8 : raw[i];
      std::snprintf(item, sizeof item, wide ? "0x%04x" : "0x%02x", v);
      // Appended at once because the buffer is reused for the separator, which the shared append
      // below the branches then adds.
      t += item;
      std::snprintf(item, sizeof item, "%s", last ? "};\n" : i % 12 == 11 ? "," : ", ");
    }
    t += item;
  }
  return t;
}

// ---- in-memory stream routines: one file, handle 1 ----

struct MemFile {
  std::string data;
  // Must stay at or below data.size(); memRead subtracts it from the size without a check.
  size_t pos = 0;
};
// Shared by every memory case and not locked, so those cases must run on one thread.
MemFile memFile;

// Ignores the name and rewinds, so repeated loads replay the same text.
StreamHandle FLT_CALL memOpen(const char *, int32_t flags, int32_t, FltValue) {
  if (flags & FLT_OPEN_READ_WRITE) memFile.data.clear();  // saves start from empty
  memFile.pos = 0;
  return 1;
}
int32_t FLT_CALL memRead(StreamHandle, void *buffer, int32_t count, FltValue) {
  // A request past the end is cut to what is left, and at the end the result is 0. A position
  // beyond the size would wrap the unsigned subtraction and copy out of bounds.
  size_t n = std::min(static_cast<size_t>(count), memFile.data.size() - memFile.pos);
  std::memcpy(buffer, memFile.data.data() + memFile.pos, n);
  memFile.pos += n;
  return static_cast<int32_t>(n);
}
int32_t FLT_CALL memWrite(StreamHandle, const void *buffer, int32_t count, FltValue) {
  const size_t n = static_cast<size_t>(count);
  // Grows only for the part past the end: with 12 bytes held, writing 5 at position 10 extends the
  // data to 15, overwriting the last two.
  if (memFile.pos + n > memFile.data.size()) memFile.data.resize(memFile.pos + n);
  std::memcpy(memFile.data.data() + memFile.pos, buffer, n);
  memFile.pos += n;
  return count;
}
int32_t FLT_CALL memSeek(StreamHandle, int32_t offset, int32_t origin, FltValue) {
  // Computed in 64 bits so that position plus offset cannot overflow. From position 100, a
  // relative offset of -20 gives 80.
  int64_t to = (origin == FLT_SEEK_CUR ? static_cast<int64_t>(memFile.pos) : 0) + offset;
  // Landing exactly on the end is allowed, going beyond is refused and leaves the position as it
  // was. This upholds the bound memRead relies on.
  if (to < 0 || to > static_cast<int64_t>(memFile.data.size())) return -1;
  memFile.pos = static_cast<size_t>(to);
  return static_cast<int32_t>(to);
}
int32_t FLT_CALL memClose(StreamHandle, FltValue) { return 0; }

// A fresh settings block with the five stream routines given.
HostSettings streamSettings(FltOpenRoutine open, FltReadRoutine read, FltWriteRoutine write,
                            FltSeekRoutine seek, FltCloseRoutine close) {
  HostSettings s = fltFreshSettings();
  s.openRoutine = open;
  s.readRoutine = read;
  s.writeRoutine = write;
  s.seekRoutine = seek;
  s.closeRoutine = close;
  return s;
}

HostSettings memorySettings() {
  return streamSettings(memOpen, memRead, memWrite, memSeek, memClose);
}

// The kernel's own routines, installed explicitly because an earlier case
// may have left the memory routines in this thread's context.
HostSettings defaultSettings() {
  return streamSettings(kernOpen, kernRead, kernWrite, kernSeek, kernClose);
}

// Installs the memory routines and copies the text into the shared file, so a case that overwrites
// the file leaves the cached image intact.
void useMemory(const std::string &text) {
  static HostSettings settings = memorySettings();
  ctxApplySettings(&settings);
  memFile.data = text;
  memFile.pos = 0;
}

// Builds each image on first use and returns a reference that stays valid for the whole run. Slot
// 0 holds height 128 and slot 1 any other height, so all callers must agree on one second height,
// which is 1024 here. Filling the cache is not synchronised.
const std::string &image(Layout layout, int height = 128) {
  static std::string cache[3][2];
  std::string &s = cache[static_cast<int>(layout)][height == 128 ? 0 : 1];
  if (s.empty()) s = makeXbm(8192, height, layout);
  return s;
}

// ---- parts ----

void BM_ReadLine(benchmark::State &state) {
  useMemory(image(Layout::TwelvePerLine));
  char line[XBM_LINE_SIZE];
  for (auto _ : state) {
    // Rewound directly, so each iteration reads the whole text again without timing a seek.
    memFile.pos = 0;
    int32_t consumed = 0;
    while (xbmReadLine(1, line, XBM_LINE_SIZE, &consumed) == FLT_SUCCESS)
      benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * memFile.data.size()));
}
BENCHMARK(BM_ReadLine);

void BM_ReadHeader(benchmark::State &state) {
  useMemory(
      "/* a comment */\n#define picture_width 8192\n#define picture_height 8192\n"
      "#define picture_x_hot 1\n#define picture_y_hot 1\n"
      "static unsigned char picture_bits[] = {\n   0x00, 0x01,\n");
  XbmHeader header;
  for (auto _ : state) {
    if (xbmReadHeader(1, &header) != FLT_SUCCESS) state.SkipWithError("header refused");
    benchmark::DoNotOptimize(header);
  }
  // Only the text before the item data counts, since the two items at the end are not part of the
  // header.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * header.dataOffset);
}
BENCHMARK(BM_ReadHeader);

// The argument is the way the decoder reads its texts: 0 the general loop,
// 1 the scalar item pass, 2 to 4 SSE2, AVX2, AVX-512 (skipped where the
// processor lacks the unit).
void decodeRows(benchmark::State &state, Layout layout) {
  const XbmUnit first = static_cast<XbmUnit>(state.range(0));
  // Relies on the units being numbered from narrowest to widest.
  if (first > xbmWidestUnit()) return state.SkipWithError("no such unit here");
  useMemory(image(layout));
  XbmHeader header;
  if (xbmReadHeader(1, &header) != FLT_SUCCESS) return state.SkipWithError("header refused");
  const uint32_t rowBytes = static_cast<uint32_t>(header.width + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (auto _ : state) {
    // Skips the header, which was parsed once outside the timed loop.
    memFile.pos = static_cast<size_t>(header.dataOffset);
    // Passed by address and kept from row to row, so a change made by the decoder lasts for the
    // rest of this image, while the next iteration starts again from the requested unit.
    XbmUnit unit = first;  // as the load driver keeps it
    for (int y = 0; y < header.height; y++)
      if (xbmDecodeRowWith(1, &header, row.data(), rowBytes, header.charElements, &unit) !=
          FLT_SUCCESS)
        return state.SkipWithError("row refused");
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(
      state.iterations() * (memFile.data.size() - static_cast<size_t>(header.dataOffset))));
}
void BM_DecodeRow8(benchmark::State &state) { decodeRows(state, Layout::TwelvePerLine); }
void BM_DecodeRow8RowPerLine(benchmark::State &state) { decodeRows(state, Layout::RowPerLine); }
void BM_DecodeRow16(benchmark::State &state) { decodeRows(state, Layout::Short); }
BENCHMARK(BM_DecodeRow8)->DenseRange(XBM_UNIT_GENERAL, XBM_UNIT_AVX512);
BENCHMARK(BM_DecodeRow8RowPerLine)->DenseRange(XBM_UNIT_GENERAL, XBM_UNIT_AVX512);
BENCHMARK(BM_DecodeRow16)->DenseRange(XBM_UNIT_GENERAL, XBM_UNIT_AVX512);

void BM_WriteRow(benchmark::State &state) {
  useMemory("");
  const int rows = 128;
  std::vector<uint8_t> raw = randomBytes(1024 * rows, 3);
  XbmWriteHeader header{"picture", 8192, rows, 0};
  for (auto _ : state) {
    // Without emptying the file each iteration would append to the last. The string normally keeps
    // its capacity, so later iterations rarely pay for growth.
    memFile.data.clear();
    memFile.pos = 0;
    for (int y = 0; y < rows; y++)
      xbmWriteRow(1, &header, raw.data() + 1024 * y, 1024, y == rows - 1);
    benchmark::DoNotOptimize(memFile.data.data());
  }
  // The file now holds the output of the last iteration alone, and every iteration writes the same
  // rows, so its size is the bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * memFile.data.size()));
}
BENCHMARK(BM_WriteRow);

// ---- whole loads and saves ----

int32_t FLT_CALL ignoreRow(FltValue, ImageDesc *, const uint8_t *row, uint32_t, int32_t, int32_t,
                           FltValue) {
  benchmark::DoNotOptimize(row);
  return FLT_SUCCESS;
}

// Times whole loads of one 8192 x 1024 image. The source must hold an image of that size, and
// bytes must be its text length, as it only scales the reported rate.
void load(benchmark::State &state, const char *fileName, HostSettings *settings, int64_t bytes) {
  ImageDesc image{};
  image.width = 8192;
  image.height = 1024;
  LoadRequest request{};
  request.fileName = fileName;
  request.image = &image;
  request.rowCallback = ignoreRow;
  request.settings = settings;
  for (auto _ : state)
    if (fltLoad(&request) != FLT_SUCCESS) return state.SkipWithError("load failed");
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_LoadMemory(benchmark::State &state, Layout layout) {
  // Must come before the load, which finds its text in the shared file; memOpen ignores the name
  // given below.
  useMemory(image(layout, 1024));
  static HostSettings settings = memorySettings();
  load(state, "memory", &settings, static_cast<int64_t>(memFile.data.size()));
}
BENCHMARK_CAPTURE(BM_LoadMemory, TwelvePerLine, Layout::TwelvePerLine);
BENCHMARK_CAPTURE(BM_LoadMemory, RowPerLine, Layout::RowPerLine);

// Creates a uniquely named file with these contents and returns its path; the caller must unlink
// it. An empty TMPDIR counts as unset, and a short write ends the program like any other failure.
std::string tempFile(const std::string &contents) {
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/xbmbench-XXXXXX";
  // mkstemp replaces the six X characters in place, so path holds the real name afterwards.
  int fd = mkstemp(path.data());
  if (fd < 0 ||
      write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    std::perror("xbmbench: temporary file");
    std::exit(1);
  }
  close(fd);
  return path;
}

void BM_LoadFile(benchmark::State &state, Layout layout) {
  const std::string &text = image(layout, 1024);
  std::string path = tempFile(text);
  static HostSettings settings = defaultSettings();
  load(state, path.c_str(), &settings, static_cast<int64_t>(text.size()));
  unlink(path.c_str());
}
BENCHMARK_CAPTURE(BM_LoadFile, TwelvePerLine, Layout::TwelvePerLine);
BENCHMARK_CAPTURE(BM_LoadFile, RowPerLine, Layout::RowPerLine);

// Several threads loading at once, each through its own stream (xbmscale
// measures the same from a host's side, up to 12 threads).
void BM_LoadFileThreads(benchmark::State &state) {
  // Built once even when several threads arrive together, because initialisation of a local static
  // makes the others wait. The cache in image() gives no such guarantee.
  static const std::string text = makeXbm(8192, 1024, Layout::TwelvePerLine);
  static const std::string path = [] {
    std::string made = tempFile(text);
    // Static so that the captureless exit handler can reach it. It is constructed before the
    // handler is registered, so it is destroyed only after the handler has run. Removal waits for
    // exit because all threads and all thread counts share the file.
    static std::string removeAtExit = made;
    std::atexit([] { unlink(removeAtExit.c_str()); });
    return made;
  }();
  static HostSettings settings = defaultSettings();
  load(state, path.c_str(), &settings, static_cast<int64_t>(text.size()));
}
// Runs with 1, 2, 4 and 8 threads. Wall-clock time is what shows the combined throughput;
// processor time would add up over the threads.
BENCHMARK(BM_LoadFileThreads)->ThreadRange(1, 8)->UseRealTime();

// The host side of a save: rows of a random image, handed out on request.
struct SaveHost {
  ImageDesc prepared{};
  std::vector<uint8_t> raster, row;
  uint8_t colorRecord[16] = {};
};
SaveHost saveHost;

// Hands out pointers into saveHost, so nothing is allocated per save and saveEnd has nothing to
// release. The row buffer must already have its size, which save() sees to.
int32_t FLT_CALL saveStart(ImageDesc *image, ImageDesc **prepared, int32_t, FltValue *,
                           uint8_t **rowBuffer, int32_t, FltValue, FltValue,
                           uint8_t **colorRecord) {
  saveHost.prepared = *image;
  *prepared = &saveHost.prepared;
  *rowBuffer = saveHost.row.data();
  *colorRecord = saveHost.colorRecord;
  return FLT_SUCCESS;
}
int32_t FLT_CALL saveRow(ImageDesc *, ImageDesc *, uint8_t *rowBuffer, int32_t rowIndex, int32_t,
                         FltValue, FltValue, FltValue, uint8_t *) {
  // Rows lie back to back in the raster: row 3 copies bytes 3072 to 4095.
  std::memcpy(rowBuffer,
              saveHost.raster.data() + saveHost.row.size() * static_cast<size_t>(rowIndex),
              saveHost.row.size());
  return FLT_SUCCESS;
}
int32_t FLT_CALL saveEnd(ImageDesc *, ImageDesc **, FltValue *, uint8_t **, uint8_t **) {
  return FLT_SUCCESS;
}

void save(benchmark::State &state, const char *fileName, HostSettings *settings) {
  ImageDesc image{};
  image.width = 8192;
  image.height = 1024;
  image.orientation = 1;
  saveHost.row.assign(1024, 0);
  // 1024 rows of 1024 bytes, matching the height and the 8192 one-bit pixels per row set above.
  saveHost.raster = randomBytes(1024 * 1024, 5);
  saveHost.colorRecord[10] = 255;
  SaveRequest request{};
  request.fileName = fileName;
  request.image = &image;
  request.bitsPerPixel = 1;
  request.convertStart = saveStart;
  request.convertRow = saveRow;
  request.convertEnd = saveEnd;
  request.settings = settings;
  for (auto _ : state)
    if (fltSave(&request) != FLT_SUCCESS) return state.SkipWithError("save failed");
  // Every item is seven characters, and each row adds its line feed.
  state.SetBytesProcessed(state.iterations() * (7 * 1024 + 1) * 1024);
}

void BM_SaveMemory(benchmark::State &state) {
  useMemory("");
  static HostSettings settings = memorySettings();
  save(state, "memory.xbm", &settings);
}
BENCHMARK(BM_SaveMemory);

void BM_SaveFile(benchmark::State &state) {
  // Only reserves a unique name with an empty file, which every save then writes through the
  // kernel's routines.
  std::string path = tempFile("");
  static HostSettings settings = defaultSettings();
  save(state, path.c_str(), &settings);
  unlink(path.c_str());
}
BENCHMARK(BM_SaveFile);

}  // namespace

BENCHMARK_MAIN();
