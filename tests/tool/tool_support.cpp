/*
 * Starts child programs and collects their output, exit code and peak memory, and converts pixel
 * grids to and from PBM, XBM and PNG so results can be checked without the tool's own code. Every
 * tool run ends up in one fork-and-exec routine; the measured variant may put a launcher in
 * between. The codecs meet in Bitmap, a grid of 0 and 1 bytes, and differ mainly in bit order: PBM
 * puts the leftmost pixel in a byte's top bit, XBM in its lowest. Parsers report bad input by
 * returning false.
 */
#include "tool_support.h"

#include <png.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char **environ;

namespace tooltest {

// Returns the default result, exit code -1, when the pipes cannot be made. Otherwise it blocks
// until both output streams have closed and the child has ended.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd, const std::vector<std::string> &env) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  std::vector<std::string> envStore;
  for (char **e = environ; *e; e++) envStore.push_back(*e);
  for (const std::string &e : env) envStore.push_back(e);
  std::vector<char *> envp, argv;
  // The pointers go into the strings themselves, so envStore must be complete here: a later
  // push_back could move them. argStore follows the same order.
  for (std::string &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  for (std::string &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // 126 and 127 follow the shell's convention for a command that cannot be run or found. As the
    // folder changes first, a relative program path containing a slash is resolved against cwd.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  // Both pipes are drained together. Reading one to its end first could hang once the child filled
  // the other and blocked on writing.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream stays in the array without
        // waking the loop.
        fds[i].fd = -1;
        open--;
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // A child killed by signal 11 gives 128 + 11 = 139.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.maxRssKb = usage.ru_maxrss;
  return result;
}

bool toolBuilt() {
#ifdef XBMTOOL_PATH
  return true;
#else
  return false;
#endif
}

std::string toolPath() {
#ifdef XBMTOOL_PATH
  return XBMTOOL_PATH;
#else
  return "";
#endif
}

RunResult runTool(const std::vector<std::string> &args, const std::string &cwd,
                  const std::vector<std::string> &env) {
  return run(toolPath(), args, cwd, env);
}

RunResult runToolMeasured(const std::vector<std::string> &args, const std::string &cwd) {
#ifdef PEAK_LAUNCH_PATH
  TempDir scratch;
  // The launcher gets the report file first, then the tool and its arguments.
  std::vector<std::string> all = {scratch / "peak", toolPath()};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = run(PEAK_LAUNCH_PATH, all, cwd);
  // Replaces the figure run took from the launcher. It has to be read before scratch goes out of
  // scope and deletes the file.
  r.maxRssKb = std::atol(slurp(scratch / "peak").c_str());
  return r;
#else
  return runTool(args, cwd);
#endif
}

bool haveProgram(const std::string &name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

std::string outcome(const RunResult &r) {
  return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Counts entries equal to 1, so a pixel holding another nonzero value would be missed.
size_t Bitmap::black() const {
  return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), 1));
}

Bitmap randomBitmap(int32_t width, int32_t height, uint32_t seed) {
  Bitmap b(width, height);
  // Zero is a fixed point of the xorshift below; the + 1 makes seed 0 start at 1. That state steps
  // to 270369, whose top bit gives a first pixel of 0. The same seed always gives the same
  // picture.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t &p : b.pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    p = static_cast<uint8_t>(state >> 31);
  }
  return b;
}

Bitmap inverted(const Bitmap &b) {
  Bitmap r = b;
  for (uint8_t &p : r.pixels) p = static_cast<uint8_t>(!p);
  return r;
}

std::string describe(const Bitmap &b) {
  std::string s = std::to_string(b.width) + " x " + std::to_string(b.height) + "\n";
  // Large pictures are cut to 40 rows of 100 columns; the size line still gives the full
  // dimensions.
  for (int32_t y = 0; y < b.height && y < 40; y++) {
    for (int32_t x = 0; x < b.width && x < 100; x++) s += b.at(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

std::string pbmRaw(const Bitmap &b) {
  std::string s = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  // Rows are padded to whole bytes: width 10 takes (10 + 7) / 8 = 2. Pixel 10 of a wider row sets
  // 0x80 >> 2 = 0x20 in byte 1, and unused bits stay 0.
  size_t rowBytes = static_cast<size_t>(b.width + 7) / 8;
  for (int32_t y = 0; y < b.height; y++) {
    std::string row(rowBytes, '\0');
    for (int32_t x = 0; x < b.width; x++)
      if (b.at(x, y))
        row[static_cast<size_t>(x / 8)] =
            static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
    s += row;
  }
  return s;
}

std::string pbmPlain(const Bitmap &b) {
  std::string s =
      "P1\n# made by the tests\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  for (int32_t y = 0; y < b.height; y++) {
    for (int32_t x = 0; x < b.width; x++) s += b.at(x, y) ? "1 " : "0 ";
    s += '\n';
  }
  return s;
}

namespace {

// Header numbers of a PBM: white space and comments between them.
bool pbmNumber(const std::string &d, size_t &i, int32_t &value) {
  // Loops because a comment may be followed by more blanks or another comment. On success i rests
  // just past the last digit.
  for (;;) {
    while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) i++;
    if (i < d.size() && d[i] == '#') {
      while (i < d.size() && d[i] != '\n') i++;
      continue;
    }
    break;
  }
  if (i >= d.size() || !std::isdigit(static_cast<unsigned char>(d[i]))) return false;
  value = 0;
  while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i])))
    value = value * 10 + (d[i++] - '0');
  return true;
}

}  // namespace

bool parsePbm(const std::string &d, Bitmap &out) {
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '1' && d[1] != '4')) return false;
  size_t i = 2;
  int32_t w, h;
  if (!pbmNumber(d, i, w) || !pbmNumber(d, i, h)) return false;
  // From here on out has been replaced, even if the data then proves short and the result is
  // false.
  out = Bitmap(w, h);
  if (d[1] == '4') {
    // Just one byte is skipped, since packed pixels may themselves look like white space (0x20).
    i++;  // the single white-space byte
    size_t rowBytes = static_cast<size_t>(w + 7) / 8;
    if (d.size() < i + rowBytes * static_cast<size_t>(h)) return false;
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++)
        out.at(x, y) =
            (static_cast<uint8_t>(
                 d[i + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)]) >>
             (7 - x % 8)) &
            1;
    return true;
  }
  // Anything but 0 and 1 is skipped, so digits may be run together or spaced.
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      while (i < d.size() && d[i] != '0' && d[i] != '1') i++;
      if (i >= d.size()) return false;
      out.at(x, y) = d[i++] == '1';
    }
  return true;
}

std::string asXbmText(const std::string &name, const Bitmap &b) {
  std::string s = "#define " + name + "_width " + std::to_string(b.width) + "\n#define " + name +
                  "_height " + std::to_string(b.height) + "\nstatic unsigned char " + name +
                  "_bits[] = {\n";
  int32_t rowBytes = (b.width + 7) / 8, count = 0, total = rowBytes * b.height;
  for (int32_t y = 0; y < b.height; y++)
    for (int32_t k = 0; k < rowBytes; k++) {
      int v = 0;
      // Lowest bit is leftmost: in a row 10 wide, pixel 9 is bit 1 of byte 1, 0x02. Bits past the
      // width stay 0.
      for (int bit = 0; bit < 8; bit++)
        if (k * 8 + bit < b.width && b.at(k * 8 + bit, y)) v |= 1 << bit;
      char item[16];
      // count is raised before the test, so the last item closes the array even when it is also
      // the twelfth on its line.
      snprintf(item, sizeof item, "0x%02x%s", v,
               ++count < total ? (count % 12 ? ", " : ",\n") : "};\n");
      s += item;
    }
  return s;
}

bool parseXbm(const std::string &text, Bitmap &out) {
  auto defined = [&](const char *suffix, int32_t &value) {
    size_t at = text.find(suffix);
    if (at == std::string::npos) return false;
    value = static_cast<int32_t>(std::strtol(text.c_str() + at + std::strlen(suffix), nullptr, 10));
    return true;
  };
  int32_t w, h;
  size_t brace = text.find('{');
  if (!defined("_width ", w) || !defined("_height ", h) || brace == std::string::npos) return false;
  out = Bitmap(w, h);
  const char *p = text.c_str() + brace + 1;
  int32_t rowBytes = (w + 7) / 8;
  for (int32_t y = 0; y < h; y++)
    for (int32_t k = 0; k < rowBytes; k++) {
      char *end;
      // Base 0 accepts hexadecimal, decimal and octal items alike.
      long v = std::strtol(p, &end, 0);
      // No number here, such as at the closing brace, means there are fewer items than the size
      // calls for.
      if (end == p) return false;
      p = end;
      while (*p == ' ' || *p == ',' || *p == '\n') p++;
      for (int bit = 0; bit < 8; bit++)
        if (k * 8 + bit < w) out.at(k * 8 + bit, y) = (v >> bit) & 1;
    }
  return true;
}

void writePng(const std::string &path, int32_t width, int32_t height, const PngLayout &layout,
              const std::function<void(int32_t, int32_t, uint16_t *)> &sample) {
  FILE *f = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's default error handler jumps back here. A failed write returns without telling the
  // caller.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               layout.bitDepth, layout.colorType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> colours;
    // An incomplete triple at the end of the palette is dropped.
    for (size_t i = 0; i + 2 < layout.palette.size(); i += 3)
      colours.push_back({layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    if (!layout.paletteAlpha.empty())
      png_set_tRNS(png, info, layout.paletteAlpha.data(),
                   static_cast<int>(layout.paletteAlpha.size()), nullptr);
  }
  // Zero is a valid transparent gray, so only negative values mean none.
  if (layout.grayTransparent >= 0) {
    png_color_16 colour{};
    colour.gray = static_cast<png_uint_16>(layout.grayTransparent);
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_write_info(png, info);
  int channels = layout.colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                 : layout.colorType == PNG_COLOR_TYPE_RGB        ? 3
                 : layout.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
  // Adam7 gives 7 passes, each fed the full image, so sample is called again for every pixel and
  // must answer the same each time.
  int passes = png_set_interlace_handling(png);
  size_t bitsPerPixel = static_cast<size_t>(channels * layout.bitDepth);
  std::vector<uint8_t> row((static_cast<size_t>(width) * bitsPerPixel + 7) / 8);
  for (int pass = 0; pass < passes; pass++)
    for (int32_t y = 0; y < height; y++) {
      // Samples below 16 bits are ORed in, so the previous row must be cleared.
      std::fill(row.begin(), row.end(), 0);
      for (int32_t x = 0; x < width; x++) {
        uint16_t c[4] = {};
        sample(x, y, c);
        for (int k = 0; k < channels; k++) {
          size_t bit =
              static_cast<size_t>(x) * bitsPerPixel + static_cast<size_t>(k * layout.bitDepth);
          if (layout.bitDepth == 16) {
            row[bit / 8] = static_cast<uint8_t>(c[k] >> 8);
            row[bit / 8 + 1] = static_cast<uint8_t>(c[k]);
          } else {
            // At depth 2 with one channel, value 3 at x = 1 starts at bit 2 and shifts by 8 - 2 -
            // 2 = 4, giving 0x30. A value too big for the depth would spill into its neighbour.
            row[bit / 8] =
                static_cast<uint8_t>(row[bit / 8] | (c[k] << (8 - layout.bitDepth - bit % 8)));
          }
        }
      }
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

bool readPng(const std::string &path, Bitmap &out, int *colorType, int *bitDepth) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The simplified read API converts pixels and hides the stored format, so depth and colour type
  // come from IHDR at bytes 24 and 25. If this read fails, the caller's variables stay untouched.
  FILE *f = fopen(path.c_str(), "rb");  // the header's own fields
  png_byte header[33] = {};
  bool got = f && fread(header, 1, 33, f) == 33;
  if (f) fclose(f);
  if (got && bitDepth) *bitDepth = header[24];
  if (got && colorType) *colorType = header[25];
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
  // With no background given, libpng composites transparency onto the buffer, which is zeroed, so
  // fully transparent pixels count as black.
  if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) return false;
  out = Bitmap(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  for (size_t i = 0; i < gray.size(); i++) out.pixels[i] = gray[i] < 128;
  return true;
}

TempDir::TempDir() : path(xbmtest::makeTempDir("xbmtool-test")) {}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor. The test
  // spares the shared folder itself.
  if (path != "/tmp") std::filesystem::remove_all(path, ec);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(path))
    names.push_back(e.path().filename().string());
  // directory_iterator promises no order; sorting lets tests compare whole lists. Subfolders
  // appear by name, without their contents.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tooltest
