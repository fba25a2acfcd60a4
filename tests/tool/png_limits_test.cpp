// PNG input with bounded memory: sizes that the limits refuse are refused
// before anything is allocated for them, chunks that say nothing about the
// pixels cost nothing, and an interlaced image is held at one bit a pixel.
// The files are made here: tiny ones that declare huge images, and large
// images that compress to little.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

#ifdef XBM_SANITIZED
constexpr bool kSanitized = true;  // the shadow memory swamps any bound on memory
#else
constexpr bool kSanitized = false;
#endif

// ---- PNG files put together byte by byte ----

uint32_t crc32(const std::string &bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string chunk(const char *type, const std::string &data) {
  std::string body = type + data;
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
}

// A signature and a header, and whatever follows.
std::string pngHead(uint32_t width, uint32_t height, int depth, int colour, bool interlaced) {
  std::string ihdr = be32(width) + be32(height);
  ihdr +=
      {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlaced)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
}

// ---- PNG files written by libpng, one generated row after another ----

void writeRows(const std::string &path, uint32_t width, uint32_t height, int depth, int colour,
               bool interlaced, const std::function<void(uint32_t, std::vector<uint8_t> &)> &row) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    FAIL() << "libpng could not write " << path;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, depth, colour,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> bytes(png_get_rowbytes(png, info));
  int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; pass++)
    for (uint32_t y = 0; y < height; y++) {
      row(y, bytes);
      png_write_row(png, bytes.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

class PngLimits : public ToolFixture {};

struct BombCase {
  const char *name;
  std::string file;
  std::vector<std::string> options;
  std::string err;  // the message after "xbmtool: in.png: "; a trailing '*' matches any rest
};

TEST_F(PngLimits, TinyFilesDeclaringHugeImagesAreRefusedUpFront) {
  const std::string end = chunk("IEND", "");
  const std::string textBomb =
      pngHead(8, 8, 8, PNG_COLOR_TYPE_GRAY, false) + be32(0x7fffffff) + "tEXtabc";
  std::vector<BombCase> cases = {
      {"width 2^31-1",
       pngHead(0x7fffffff, 1, 8, PNG_COLOR_TYPE_GRAY, false) + end,
       {},
       "the image has 2147483647 x 1 pixels, more than the limit of 268435456 (raise it with "
       "--max-pixels)"},
      {"width 2^31-1 with pixels allowed",
       pngHead(0x7fffffff, 1, 8, PNG_COLOR_TYPE_GRAY, false) + end,
       {"--max-pixels", "4294967296"},
       "a row of this image needs *"},
      {"16-bit RGBA 2^26 wide",
       pngHead(1u << 26, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, false) + end,
       {},
       "a row of this image needs *"},
      {"16-bit RGBA 2^28 wide",
       pngHead(1u << 28, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, false) + end,
       {},
       "a row of this image needs *"},
      {"interlaced 1 x 2^31-1",
       pngHead(1, 0x7fffffff, 8, PNG_COLOR_TYPE_GRAY, true) + end,
       {},
       "the image has 1 x 2147483647 pixels, more than the limit of 268435456 (raise it with "
       "--max-pixels)"},
      {"interlaced 20000 x 20000",
       pngHead(20000, 20000, 8, PNG_COLOR_TYPE_GRAY, true) + end,
       {},
       "the image has 20000 x 20000 pixels, more than the limit of 268435456 (raise it with "
       "--max-pixels)"},
      {"interlaced 16000 x 16000 to dither",
       pngHead(16000, 16000, 8, PNG_COLOR_TYPE_GRAY, true) + end,
       {"--dither"},
       "an interlaced image is held whole while its passes arrive; this one needs 256000000 bytes, "
       "more than the "
       "limit of 33554432 (an eighth of --max-pixels)"},
      // Skipped as it is read, never held: the data runs out first.
      {"text chunk of 2^31-1 bytes",
       textBomb,
       {},
       "malformed PNG: the file ends before the image is complete"},
  };
  for (const BombCase &c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir / "in.png", c.file);
    std::vector<std::string> args = {"convert", "in.png", "out.xbm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = tool(args);
    EXPECT_EQ(r.exitCode, 1) << outcome(r);
    std::string want = "xbmtool: in.png: " + c.err;
    if (want.back() == '*') {
      want.pop_back();
      EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("more than the limit of 67108864 (raise it with --max-row-bytes)\n"),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.err, want + "\n");
    }
    if (!kSanitized) {
      EXPECT_LT(r.maxRssKb, 32 * 1024);  // the old way touched hundreds of MB
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
  }
}

// Images the limits admit, large in pixels and small on disk, convert
// within a bounded amount of memory.
TEST_F(PngLimits, AdmittedImagesStayWithinBoundedMemory) {
  struct Case {
    const char *name;
    uint32_t width, height;
    int depth, colour;
    bool interlaced;
    std::vector<std::string> options;
  } cases[] = {
      {"interlaced 5000 x 5000", 5000, 5000, 1, PNG_COLOR_TYPE_GRAY, true, {}},
      {"interlaced 2000 x 2000, dithered", 2000, 2000, 8, PNG_COLOR_TYPE_GRAY, true, {"--dither"}},
      {"16-bit RGBA 1000000 x 2, dithered",
       1000000,
       2,
       16,
       PNG_COLOR_TYPE_RGB_ALPHA,
       false,
       {"--dither"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeRows(dir / "in.png", c.width, c.height, c.depth, c.colour, c.interlaced,
              [](uint32_t y, std::vector<uint8_t> &row) {
                for (size_t i = 0; i < row.size(); i++)
                  row[i] = static_cast<uint8_t>((i + y) % 7 ? 0xff : 0x31);
              });
    std::vector<std::string> args = {"convert", "in.png", "/dev/null", "--to", "xbm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = tool(args);
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    std::cout << "  " << c.name << ": peak " << r.maxRssKb << " KB\n";
    if (!kSanitized) {
      EXPECT_LT(r.maxRssKb, 64 * 1024);
    }
  }
}

// Held at 1 bit a pixel, or at its luminance to be dithered, an
// interlaced image gives exactly the pixels of the same image stored
// progressively.
TEST_F(PngLimits, InterlacedGivesThePixelsOfProgressive) {
  for (bool interlaced : {false, true})
    writeRows(dir / (interlaced ? "i.png" : "p.png"), 203, 61, 8, PNG_COLOR_TYPE_RGB, interlaced,
              [](uint32_t y, std::vector<uint8_t> &row) {
                for (size_t i = 0; i < row.size(); i++)
                  row[i] = static_cast<uint8_t>((i * 7 + y * 13) % 256);
              });
  for (const std::vector<std::string> &options :
       std::vector<std::vector<std::string>>{{}, {"--threshold", "30"}, {"--dither"}}) {
    SCOPED_TRACE(options.empty() ? "default" : options[0]);
    std::vector<std::string> progressive = {"convert", "p.png", "p.xbm", "--name", "x"};
    std::vector<std::string> interlaced = {"convert", "i.png", "i.xbm", "--name", "x"};
    progressive.insert(progressive.end(), options.begin(), options.end());
    interlaced.insert(interlaced.end(), options.begin(), options.end());
    ASSERT_EQ(tool(progressive).exitCode, 0);
    ASSERT_EQ(tool(interlaced).exitCode, 0);
    Bitmap p, i;
    ASSERT_TRUE(parseXbm(slurp(dir / "p.xbm"), p));
    ASSERT_TRUE(parseXbm(slurp(dir / "i.xbm"), i));
    EXPECT_GT(p.black(), 0u);
    EXPECT_LT(p.black(), p.pixels.size());
    EXPECT_TRUE(p == i) << describe(p) << describe(i);
  }
}

// Short of memory (a limit on the address space smaller than what the
// image needs), the message names the file and the step, never damage.
TEST_F(PngLimits, LackOfMemoryIsNotDamage) {
  if (kSanitized)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
  auto white = [](uint32_t, std::vector<uint8_t> &row) { std::fill(row.begin(), row.end(), 0xff); };
  writeRows(dir / "interlaced.png", 16384, 16384, 1, PNG_COLOR_TYPE_GRAY, true,
            white);  // 32 MiB held
  writeRows(dir / "wide.png", 2000000, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, false,
            white);  // 16 MB rows in libpng
  struct Case {
    const char *file;
    std::string err;
  } cases[] = {
      {"interlaced.png",
       "xbmtool: interlaced.png: out of memory for holding the interlaced image\n"},
      {"wide.png", "xbmtool: wide.png: out of memory while reading the PNG (Out of memory)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    RunResult r = run(
        "sh", {"-c", "ulimit -v 24000 && exec \"$0\" convert \"$1\" out.xbm", toolPath(), c.file},
        dir.path);
    EXPECT_EQ(r.exitCode, 1) << outcome(r);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"interlaced.png", "wide.png"}));
}

TEST_F(PngLimits, ReadsFromStandardInput) {
  writeRows(dir / "in.png", 40, 9, 8, PNG_COLOR_TYPE_GRAY, true,
            [](uint32_t y, std::vector<uint8_t> &row) {
              for (size_t i = 0; i < row.size(); i++)
                row[i] = static_cast<uint8_t>(i * y % 3 ? 255 : 0);
            });
  ASSERT_EQ(tool({"convert", "in.png", "file.xbm", "--name", "x"}).exitCode, 0);
  RunResult r =
      run("sh", {"-c", "cat in.png | \"$0\" convert - pipe.xbm --from png --name x", toolPath()},
          dir.path);
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(slurp(dir / "pipe.xbm"), slurp(dir / "file.xbm"));
}

}  // namespace
