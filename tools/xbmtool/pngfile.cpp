#include "pngfile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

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
  int passes = 1;
  size_t rowBytes = 0;
};

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";
};

namespace {

extern "C" void onPngError(png_structp png, png_const_charp message) {
  char *buffer = static_cast<char *>(png_get_error_ptr(png));
  snprintf(buffer, 256, "%s", message);
  png_longjmp(png, 1);
}

extern "C" void onPngWarning(png_structp, png_const_charp) {}

extern "C" void onPngWrite(png_structp png, png_bytep data, size_t size) {
  // A failure is kept by the file and looked at after every row.
  static_cast<OutputFile *>(png_get_io_ptr(png))->write(data, size);
}

extern "C" void onPngFlush(png_structp) {}

extern "C" void onPngRead(png_structp png, png_bytep data, size_t size) {
  FILE *file = static_cast<FILE *>(png_get_io_ptr(png));
  if (fread(data, 1, size, file) != size)
    png_error(png, ferror(file) ? "the file cannot be read" : "the file ends before the image is complete");
}

const png_uint_32 kPngMaxSize = 0x7fffffff;  // the format's own limit; row sizes are checked by the tool

bool pngReadHeader(PngReadState *s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s->file, onPngRead);
  png_set_sig_bytes(s->png, 8);
  png_set_user_limits(s->png, kPngMaxSize, kPngMaxSize);
  png_read_info(s->png, s->info);
  png_uint_32 width, height;
  int depth, colour, interlace;
  png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  // Every colour type and depth becomes 8-bit RGBA.
  if (depth == 16) png_set_strip_16(s->png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
  if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s->png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s->png);
  png_set_add_alpha(s->png, 0xff, PNG_FILLER_AFTER);
  s->passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  s->width = width;
  s->height = height;
  s->rowBytes = png_get_rowbytes(s->png, s->info);
  return true;
}

bool pngReadRow(PngReadState *s, png_bytep row) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_row(s->png, row, nullptr);
  return true;
}

bool pngWriteHeader(PngWriteState *s, OutputFile *out, png_uint_32 width, png_uint_32 height) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, out, onPngWrite, onPngFlush);
  png_set_user_limits(s->png, kPngMaxSize, kPngMaxSize);
  png_set_IHDR(s->png, s->info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  return true;
}

bool pngWriteRow(PngWriteState *s, png_bytep row) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_row(s->png, row);
  return true;
}

bool pngWriteEnd(PngWriteState *s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

// ---- tone ----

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
      if (100 * static_cast<int64_t>(luma[x]) < level) bits[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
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
  if (state_->png) png_destroy_read_struct(&state_->png, state_->info ? &state_->info : nullptr, nullptr);
  if (state_->file) fclose(state_->file);
  delete state_;
}

bool PngReader::fail(Problem &problem, const std::string &what) {
  problem.file = path_;
  problem.what = what;
  problem.status = 0;
  return false;
}

bool PngReader::open(const std::string &path, int thresholdPercent, bool dither, uint64_t rowLimit,
                     Problem &problem) {
  path_ = path;
  state_->file = fopen(path.c_str(), "rb");
  if (!state_->file) return fail(problem, std::string("the file cannot be opened: ") + strerror(errno));
  png_byte signature[8];
  if (fread(signature, 1, 8, state_->file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    return fail(problem, "not a PNG image");
  state_->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state_->message, onPngError, onPngWarning);
  if (state_->png) state_->info = png_create_info_struct(state_->png);
  if (!state_->info) return fail(problem, "out of memory");
  if (!pngReadHeader(state_)) return fail(problem, std::string("malformed PNG: ") + state_->message);
  width = static_cast<int32_t>(state_->width);
  height = static_cast<int32_t>(state_->height);
  if (!checkRowBudget(path, 4 * static_cast<uint64_t>(state_->width), rowLimit, problem)) return false;
  if (state_->rowBytes != 4 * static_cast<size_t>(state_->width)) return fail(problem, "unsupported PNG layout");
  passes_ = state_->passes;
  rgba_.assign(state_->rowBytes, 0);
  luma_.assign(static_cast<size_t>(width), 0);
  tone_.init(width, thresholdPercent, dither);
  return true;
}

bool PngReader::readRow(uint8_t *rgba, Problem &problem) {
  if (pngReadRow(state_, rgba)) return true;
  return fail(problem, std::string("malformed PNG: ") + state_->message);
}

bool PngReader::readInterlaced(Problem &problem) {
  // held_ grows with the rows the data reaches, never with the declared height.
  for (int pass = 0; pass < passes_; pass++) {
    for (int32_t y = 0; y < height; y++) {
      uint8_t *target = rgba_.data();  // rows outside the pass are not written by libpng
      if (PNG_ROW_IN_INTERLACE_PASS(static_cast<png_uint_32>(y), pass)) {
        size_t index = static_cast<size_t>(y);
        if (index >= held_.size()) held_.resize(index + 1);
        if (held_[index].empty()) held_[index].assign(state_->rowBytes, 0);
        target = held_[index].data();
      }
      if (!readRow(target, problem)) return false;
    }
  }
  return true;
}

bool PngReader::next(uint8_t *bits, Problem &problem) {
  const uint8_t *rgba = rgba_.data();
  if (passes_ > 1) {
    if (delivered_ == 0 && !readInterlaced(problem)) return false;
    if (static_cast<size_t>(delivered_) >= held_.size() || held_[static_cast<size_t>(delivered_)].empty())
      return fail(problem, "malformed PNG: a row is missing");
    std::vector<uint8_t> &row = held_[static_cast<size_t>(delivered_)];
    rgba_.swap(row);
    std::vector<uint8_t>().swap(row);  // a delivered row is let go at once
    rgba = rgba_.data();
  } else if (!readRow(rgba_.data(), problem)) {
    return false;
  }
  for (int32_t x = 0; x < width; x++) {
    const uint8_t *p = rgba + 4 * static_cast<size_t>(x);
    // Rec. 709 luminance of the stored values, composited over white.
    uint32_t y = (54u * p[0] + 183u * p[1] + 19u * p[2] + 128u) >> 8;
    uint32_t a = p[3];
    luma_[static_cast<size_t>(x)] = static_cast<uint8_t>((y * a + 255u * (255u - a) + 127u) / 255u);
  }
  tone_.map(luma_.data(), bits);
  delivered_++;
  return true;
}

// ---- writing ----

PngWriter::PngWriter(OutputFile &out) : out_(out), state_(new PngWriteState) {}

PngWriter::~PngWriter() {
  if (state_->png) png_destroy_write_struct(&state_->png, state_->info ? &state_->info : nullptr);
  delete state_;
}

bool PngWriter::fail(Problem &problem, const char *what) {
  problem.file = out_.target();
  problem.status = 0;
  problem.what = out_.error() ? "cannot write the file: " + describeErrno(out_.error()) : std::string(what);
  return false;
}

bool PngWriter::start(int32_t width, int32_t height, Problem &problem) {
  width_ = width;
  row_.assign(rowBytesFor(width), 0);
  state_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state_->message, onPngError, onPngWarning);
  if (state_->png) state_->info = png_create_info_struct(state_->png);
  if (!state_->info) return fail(problem, "out of memory");
  if (!pngWriteHeader(state_, &out_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height)) ||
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
