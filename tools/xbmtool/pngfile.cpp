#include "pngfile.h"

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>

#include "input.h"
#include "luma.h"

namespace xbmtool {

// libpng reports errors by a long jump. Every call into it happens in one
// of the small functions below, which set the jump target and hold nothing
// that needs destroying, so a jump skips no destructor and never crosses
// the module's frames.

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE *file = nullptr;
  char message[256] = "";
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  int passes = 1;
  // The header chunk, read by the tool to check the size before libpng
  // sees it; libpng reads these bytes first.
  png_byte head[25];
  size_t headSize = 0, headUsed = 0;
  size_t rowBytes = 0;
};

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";
};

namespace {

// libpng is loaded when the first PNG is read or written, so that a run
// that meets none (most of them) does not pay for loading it.
#define XBMTOOL_PNG_FUNCTIONS(F)    \
  F(png_create_info_struct)         \
  F(png_create_read_struct)         \
  F(png_create_write_struct)        \
  F(png_destroy_read_struct)        \
  F(png_destroy_write_struct)       \
  F(png_error)                      \
  F(png_get_IHDR)                   \
  F(png_get_error_ptr)              \
  F(png_get_io_ptr)                 \
  F(png_get_rowbytes)               \
  F(png_get_valid)                  \
  F(png_longjmp)                    \
  F(png_read_info)                  \
  F(png_read_row)                   \
  F(png_read_update_info)           \
  F(png_set_IHDR)                   \
  F(png_set_add_alpha)              \
  F(png_set_chunk_cache_max)        \
  F(png_set_chunk_malloc_max)       \
  F(png_set_expand_gray_1_2_4_to_8) \
  F(png_set_gray_to_rgb)            \
  F(png_set_interlace_handling)     \
  F(png_set_keep_unknown_chunks)    \
  F(png_set_longjmp_fn)             \
  F(png_set_palette_to_rgb)         \
  F(png_set_read_fn)                \
  F(png_set_sig_bytes)              \
  F(png_set_strip_16)               \
  F(png_set_tRNS_to_alpha)          \
  F(png_set_user_limits)            \
  F(png_set_write_fn)               \
  F(png_sig_cmp)                    \
  F(png_write_end)                  \
  F(png_write_info)                 \
  F(png_write_row)

struct Libpng {
#define XBMTOOL_PNG_MEMBER(name) decltype(&::name) name = nullptr;
  XBMTOOL_PNG_FUNCTIONS(XBMTOOL_PNG_MEMBER)
#undef XBMTOOL_PNG_MEMBER
};
Libpng libpng;

// The library of the version the tool was built with, by its soname.
#define XBMTOOL_STRING(x) XBMTOOL_STRING_OF(x)
#define XBMTOOL_STRING_OF(x) #x
const char kLibpngName[] =
    "libpng" XBMTOOL_STRING(PNG_LIBPNG_VER_DLLNUM) ".so." XBMTOOL_STRING(PNG_LIBPNG_VER_SONUM);

// Loads libpng once, whichever thread comes first; false with the reason.
bool loadLibpng(std::string &error) {
  static const std::string failure = [] {
    void *handle = dlopen(kLibpngName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::string(dlerror());
    std::string missing;
#define XBMTOOL_PNG_LOAD(name)                                                 \
  libpng.name = reinterpret_cast<decltype(libpng.name)>(dlsym(handle, #name)); \
  if (!libpng.name && missing.empty()) missing = #name;
    XBMTOOL_PNG_FUNCTIONS(XBMTOOL_PNG_LOAD)
#undef XBMTOOL_PNG_LOAD
    return missing.empty() ? missing : std::string(kLibpngName) + " lacks " + missing;
  }();
  if (failure.empty()) return true;
  error = "PNG is read and written with libpng, which cannot be loaded: " + failure;
  return false;
}

// png_jmpbuf, through the loaded library.
jmp_buf &pngJumpBuffer(png_structp png) {
  return *libpng.png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf));
}

extern "C" void onPngError(png_structp png, png_const_charp message) {
  char *buffer = static_cast<char *>(libpng.png_get_error_ptr(png));
  snprintf(buffer, 256, "%s", message);
  libpng.png_longjmp(png, 1);
}

extern "C" void onPngWarning(png_structp, png_const_charp) {}

extern "C" void onPngWrite(png_structp png, png_bytep data, size_t size) {
  // A failure is kept by the file and looked at after every row.
  static_cast<OutputFile *>(libpng.png_get_io_ptr(png))->write(data, size);
}

extern "C" void onPngFlush(png_structp) {}

extern "C" void onPngRead(png_structp png, png_bytep data, size_t size) {
  PngReadState *s = static_cast<PngReadState *>(libpng.png_get_io_ptr(png));
  size_t fromHead = std::min(size, s->headSize - s->headUsed);
  memcpy(data, s->head + s->headUsed, fromHead);
  s->headUsed += fromHead;
  data += fromHead;
  size -= fromHead;
  FILE *file = s->file;
  if (size > 0 && fread(data, 1, size, file) != size)
    libpng.png_error(png, ferror(file) ? "the file cannot be read"
                                       : "the file ends before the image is complete");
}

const png_uint_32 kPngMaxSize =
    0x7fffffff;  // the format's own limit; sizes are checked by the tool

// Up to the first image data: the header is known, nothing is allocated
// for the image yet.
bool pngReadInfo(PngReadState *s) {
  if (setjmp(pngJumpBuffer(s->png))) return false;
  libpng.png_set_read_fn(s->png, s, onPngRead);
  libpng.png_set_sig_bytes(s->png, 8);
  libpng.png_set_user_limits(s->png, kPngMaxSize, kPngMaxSize);
  libpng.png_set_chunk_malloc_max(s->png, PngReader::kChunkLimit);
  libpng.png_set_chunk_cache_max(s->png, 32);
  // Texts, profiles and the like say nothing about the pixels: they are
  // skipped as they are read, not kept (a negative count means every
  // ancillary chunk but transparency).
  libpng.png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  libpng.png_read_info(s->png, s->info);
  int interlace;
  libpng.png_get_IHDR(s->png, s->info, &s->width, &s->height, &s->depth, &s->colour, &interlace,
                      nullptr, nullptr);
  s->passes = interlace == PNG_INTERLACE_NONE ? 1 : 7;
  return true;
}

// Every colour type and depth becomes 8-bit RGBA; libpng takes its row
// buffers here.
bool pngPrepareRows(PngReadState *s) {
  if (setjmp(pngJumpBuffer(s->png))) return false;
  if (s->depth == 16) libpng.png_set_strip_16(s->png);
  if (s->colour == PNG_COLOR_TYPE_PALETTE) libpng.png_set_palette_to_rgb(s->png);
  if (s->colour == PNG_COLOR_TYPE_GRAY && s->depth < 8)
    libpng.png_set_expand_gray_1_2_4_to_8(s->png);
  if (libpng.png_get_valid(s->png, s->info, PNG_INFO_tRNS)) libpng.png_set_tRNS_to_alpha(s->png);
  if (s->colour == PNG_COLOR_TYPE_GRAY || s->colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    libpng.png_set_gray_to_rgb(s->png);
  libpng.png_set_add_alpha(s->png, 0xff, PNG_FILLER_AFTER);
  s->passes = libpng.png_set_interlace_handling(s->png);
  libpng.png_read_update_info(s->png, s->info);
  s->rowBytes = libpng.png_get_rowbytes(s->png, s->info);
  return true;
}

bool pngReadRow(PngReadState *s, png_bytep row) {
  if (setjmp(pngJumpBuffer(s->png))) return false;
  libpng.png_read_row(s->png, row, nullptr);
  return true;
}

bool pngWriteHeader(PngWriteState *s, OutputFile *out, png_uint_32 width, png_uint_32 height) {
  if (setjmp(pngJumpBuffer(s->png))) return false;
  libpng.png_set_write_fn(s->png, out, onPngWrite, onPngFlush);
  libpng.png_set_user_limits(s->png, kPngMaxSize, kPngMaxSize);
  libpng.png_set_IHDR(s->png, s->info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                      PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  libpng.png_write_info(s->png, s->info);
  return true;
}

bool pngWriteRow(PngWriteState *s, png_bytep row) {
  if (setjmp(pngJumpBuffer(s->png))) return false;
  libpng.png_write_row(s->png, row);
  return true;
}

bool pngWriteEnd(PngWriteState *s) {
  if (setjmp(pngJumpBuffer(s->png))) return false;
  libpng.png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

// ---- tone ----

uint64_t toneRowBytes(uint64_t width, bool dither) {
  return 5 * width + (dither ? 2 * sizeof(int32_t) * (width + 2) : 0) + (width + 7) / 8;
}

std::string toneRowNames(bool dither) {
  return dither ? "RGBA, luminance, dithering and packed" : "RGBA, luminance and packed";
}

void ToneMapper::init(int32_t width, int thresholdPercent, bool dither) {
  width_ = width;
  thresholdPercent_ = thresholdPercent;
  dither_ = dither;
  if (dither) {
    error_.assign(static_cast<size_t>(width) + 2, 0);
    errorNext_.assign(static_cast<size_t>(width) + 2, 0);
  }
}

void ToneMapper::map(const uint8_t *luma, uint8_t *bits) {
  memset(bits, 0, rowBytesFor(width_));
  // Black below threshold percent of white: 100 * v < percent * 255, with v
  // in sixteenths while dithering.
  const int64_t level = static_cast<int64_t>(thresholdPercent_) * 255;
  if (!dither_) {
    for (int32_t x = 0; x < width_; x++)
      if (black(luma[x])) bits[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    return;
  }
  int32_t *here = error_.data() + 1;  // margins at -1 and width absorb the spill
  int32_t *below = errorNext_.data() + 1;
  for (int32_t x = 0; x < width_; x++) {
    int32_t value = 16 * luma[x] + here[x];
    bool black = 100 * static_cast<int64_t>(value) < 16 * level;
    if (black) bits[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    int32_t e = value - (black ? 0 : 16 * 255);
    int32_t right = e * 7 / 16, downLeft = e * 3 / 16, down = e * 5 / 16;
    here[x + 1] += right;
    below[x - 1] += downLeft;
    below[x] += down;
    below[x + 1] += e - right - downLeft - down;
  }
  error_.swap(errorNext_);
  std::fill(errorNext_.begin(), errorNext_.end(), 0);
}

// ---- reading ----

PngReader::PngReader() : state_(new PngReadState) {}

PngReader::~PngReader() {
  if (state_->png)
    libpng.png_destroy_read_struct(&state_->png, state_->info ? &state_->info : nullptr, nullptr);
  if (state_->file) fclose(state_->file);
  delete state_;
}

bool PngReader::fail(Problem &problem, const std::string &what) {
  return toolFailure(problem, path_, what);
}

// libpng's own words, sorted: a lack of memory and a limit are not damage.
bool PngReader::failPng(Problem &problem) {
  std::string message = state_->message;
  if (message.find("ut of memory") != std::string::npos ||
      message.find("nsufficient memory") != std::string::npos)
    return fail(problem, "out of memory while reading the PNG (" + message + ")");
  if (message.find("chunk data is too large") != std::string::npos)
    return fail(problem, "a chunk of the PNG is larger than " + std::to_string(kChunkLimit >> 20) +
                             " MiB, the most the tool reads (" + message + ")");
  return fail(problem, "malformed PNG: " + message);
}

bool PngReader::checkLimits(uint64_t w, uint64_t h, int depth, bool interlaced, bool dither,
                            uint64_t rowLimit, uint64_t pixelLimit, Problem &problem) {
  if (w * h > pixelLimit)
    return fail(problem, "the image has " + std::to_string(w) + " x " + std::to_string(h) +
                             " pixels, more than the limit of " + std::to_string(pixelLimit) +
                             " (raise it with --max-pixels)");
  // A row's memory: libpng's current and previous row at up to 8 bytes a
  // pixel (16-bit RGBA before it is cut to 8 bits), the tool's RGBA and
  // luminance rows, the error rows of dithering and the packed row.
  const uint64_t libpngPixel = depth == 16 ? 8 : 4;
  const uint64_t rowMemory = 2 * (w * libpngPixel + 1) + toneRowBytes(w, dither);
  if (!checkRowBudget(path_, rowMemory, rowLimit, problem, "libpng's, " + toneRowNames(dither)))
    return false;
  const uint64_t held = h * (dither ? w : (w + 7) / 8);
  if (interlaced && held > pixelLimit / 8)
    return fail(problem,
                "an interlaced image is held whole while its passes arrive; this one needs " +
                    std::to_string(held) + " bytes, more than the limit of " +
                    std::to_string(pixelLimit / 8) + " (an eighth of --max-pixels)");
  return true;
}

bool PngReader::open(const InputUse &use, int thresholdPercent, bool dither, uint64_t rowLimit,
                     uint64_t pixelLimit, Problem &problem) {
  path_ = inputName(use.path());
  std::string error;
  if (!loadLibpng(error)) return fail(problem, error);
  state_->file = openInputStream(use, problem);
  if (!state_->file) return false;
  png_byte signature[8];
  if (fread(signature, 1, 8, state_->file) != 8 || libpng.png_sig_cmp(signature, 0, 8) != 0)
    return fail(problem, "not a PNG image");
  state_->png = libpng.png_create_read_struct(PNG_LIBPNG_VER_STRING, state_->message, onPngError,
                                              onPngWarning);
  if (state_->png) state_->info = libpng.png_create_info_struct(state_->png);
  if (!state_->info) return fail(problem, "out of memory while preparing to read the PNG");
  // The size is checked on the header's own bytes, before libpng takes
  // any memory for it. Bytes that are no header are left to libpng to
  // refuse.
  PngReadState &s = *state_;
  s.headSize = fread(s.head, 1, sizeof s.head, s.file);
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(s.head[at]) << 24 | static_cast<uint32_t>(s.head[at + 1]) << 16 |
           static_cast<uint32_t>(s.head[at + 2]) << 8 | s.head[at + 3];
  };
  if (s.headSize == sizeof s.head && be32(0) == 13 && memcmp(s.head + 4, "IHDR", 4) == 0 &&
      !checkLimits(be32(8), be32(12), s.head[16], s.head[20] != 0, dither, rowLimit, pixelLimit,
                   problem))
    return false;
  if (!pngReadInfo(state_)) return failPng(problem);
  width = static_cast<int32_t>(state_->width);
  height = static_cast<int32_t>(state_->height);
  heldRowBytes_ = dither ? static_cast<size_t>(width) : rowBytesFor(width);
  if (!pngPrepareRows(state_)) return failPng(problem);
  if (state_->rowBytes != 4 * static_cast<size_t>(state_->width))
    return fail(problem, "unsupported PNG layout");
  passes_ = state_->passes;
  dither_ = dither;
  try {
    rgba_.assign(state_->rowBytes, 0);
    luma_.assign(static_cast<size_t>(width), 0);
    tone_.init(width, thresholdPercent, dither);
  } catch (const std::bad_alloc &) {
    return fail(problem, "out of memory for the rows of the PNG");
  }
  return true;
}

bool PngReader::readRow(uint8_t *rgba, Problem &problem) {
  if (pngReadRow(state_, rgba)) return true;
  return failPng(problem);
}

bool PngReader::readInterlaced(Problem &problem) {
  // Address space for the whole image, within the limit checked at open;
  // pages are taken only as rows arrive, and nothing is ever copied.
  try {
    held_.reserve(static_cast<size_t>(height) * heldRowBytes_);
  } catch (const std::bad_alloc &) {
    return fail(problem, "out of memory for holding the interlaced image");
  }
  for (int pass = 0; pass < passes_; pass++) {
    const int32_t firstColumn = static_cast<int32_t>(PNG_PASS_START_COL(pass));
    const int32_t columnStep = 1 << PNG_PASS_COL_SHIFT(pass);
    for (int32_t y = 0; y < height; y++) {
      // libpng writes only the pixels of the pass into the row.
      if (!readRow(rgba_.data(), problem)) return false;
      if (!PNG_ROW_IN_INTERLACE_PASS(static_cast<png_uint_32>(y), pass)) continue;
      size_t end = (static_cast<size_t>(y) + 1) * heldRowBytes_;
      if (held_.size() < end) held_.resize(end, 0);
      uint8_t *row = held_.data() + static_cast<size_t>(y) * heldRowBytes_;
      for (int32_t x = firstColumn; x < width; x += columnStep) {
        uint8_t luma = lumaOf(rgba_.data() + 4 * static_cast<size_t>(x));
        if (dither_) {
          row[x] = luma;
        } else {
          uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
          row[x / 8] =
              static_cast<uint8_t>(tone_.black(luma) ? row[x / 8] | bit : row[x / 8] & ~bit);
        }
      }
    }
  }
  return true;
}

bool PngReader::next(uint8_t *bits, Problem &problem) {
  if (passes_ > 1) {
    if (delivered_ == 0 && !readInterlaced(problem)) return false;
    const size_t at = static_cast<size_t>(delivered_) * heldRowBytes_;
    if (at + heldRowBytes_ > held_.size()) return fail(problem, "malformed PNG: a row is missing");
    if (dither_) {
      tone_.map(held_.data() + at, bits);
    } else {
      memcpy(bits, held_.data() + at, heldRowBytes_);
      clearPadding(bits, width);
    }
    delivered_++;
    return true;
  }
  if (!nextLuminance(luma_.data(), problem)) return false;
  tone_.map(luma_.data(), bits);
  return true;
}

bool PngReader::nextLuminance(uint8_t *luma, Problem &problem) {
  if (passes_ > 1) {
    if (!dither_) return fail(problem, "an interlaced PNG opened for bits has no luminance held");
    if (delivered_ == 0 && !readInterlaced(problem)) return false;
    const size_t at = static_cast<size_t>(delivered_) * heldRowBytes_;
    if (at + heldRowBytes_ > held_.size()) return fail(problem, "malformed PNG: a row is missing");
    memcpy(luma, held_.data() + at, heldRowBytes_);
    delivered_++;
    return true;
  }
  if (!readRow(rgba_.data(), problem)) return false;
  lumaOfRow(rgba_.data(), width, luma);
  delivered_++;
  return true;
}

// ---- writing ----

PngWriter::PngWriter(OutputFile &out) : out_(out), state_(new PngWriteState) {}

PngWriter::~PngWriter() {
  if (state_->png)
    libpng.png_destroy_write_struct(&state_->png, state_->info ? &state_->info : nullptr);
  delete state_;
}

bool PngWriter::fail(Problem &problem, const char *what) {
  problem.file = out_.target();
  problem.status = 0;
  problem.what =
      out_.error() ? "cannot write the file: " + describeErrno(out_.error()) : std::string(what);
  return false;
}

bool PngWriter::start(int32_t width, int32_t height, Problem &problem) {
  width_ = width;
  std::string error;
  if (!loadLibpng(error)) return fail(problem, error.c_str());
  try {
    row_.assign(rowBytesFor(width), 0);
  } catch (const std::bad_alloc &) {
    return fail(problem, "out of memory for a row of the image");
  }
  state_->png = libpng.png_create_write_struct(PNG_LIBPNG_VER_STRING, state_->message, onPngError,
                                               onPngWarning);
  if (state_->png) state_->info = libpng.png_create_info_struct(state_->png);
  if (!state_->info) return fail(problem, "out of memory");
  if (!pngWriteHeader(state_, &out_, static_cast<png_uint_32>(width),
                      static_cast<png_uint_32>(height)) ||
      out_.error())
    return fail(problem, state_->message);
  return true;
}

bool PngWriter::row(const uint8_t *bits, Problem &problem) {
  // In 1-bit grayscale PNG a set bit is white.
  for (size_t i = 0; i < row_.size(); i++) row_[i] = static_cast<uint8_t>(~bits[i]);
  clearPadding(row_.data(), width_);
  if (!pngWriteRow(state_, row_.data()) || out_.error()) return fail(problem, state_->message);
  return true;
}

bool PngWriter::finish(Problem &problem) {
  if (!pngWriteEnd(state_) || out_.error()) return fail(problem, state_->message);
  return true;
}

}  // namespace xbmtool
