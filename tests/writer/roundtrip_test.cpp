// Saved images read back the same: by this module's reader, and by netpbm's
// xbmtopbm as an independent one.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "writer_fixture.h"

namespace xbmtest {
namespace {

struct Image {
  int32_t width, height;
  std::vector<std::vector<uint8_t>> rows;
};

// Random pixels; the bits past the width are random too, as a host may leave them.
Image randomImage(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Image image{width, height, {}};
  size_t bytes = (static_cast<size_t>(width) + 7) / 8;
  for (int32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row(bytes);
    for (uint8_t &b : row) b = static_cast<uint8_t>(random());
    image.rows.push_back(row);
  }
  return image;
}

// The row's pixels only, complemented when the file stores them inverted.
std::vector<uint8_t> pixels(std::vector<uint8_t> row, int32_t width, bool invert) {
  for (uint8_t &b : row) b = static_cast<uint8_t>(invert ? ~b : b);
  if (width % 8) row.back() &= static_cast<uint8_t>(0xff00 >> (width % 8));
  return row;
}

int32_t save(const Image &image, const char *path, HostSettings *settings, bool invert) {
  SaveSource source(image.width, image.height, image.rows);
  source.colorRecord[10] = invert ? 0 : 255;
  ImageDesc desc = source.prepared;
  SaveRequest r = saveRequest(path, &desc, source, settings);
  return fltSave(&r);
}

// Loads a file of the given size; the collected rows, empty when the load failed.
std::vector<RowCollector::Row> load(const char *path, int32_t width, int32_t height,
                                    HostSettings *settings) {
  const LoadOutcome got = loadFile(path, width, height, settings);
  EXPECT_EQ(got.status, FLT_SUCCESS) << "loading " << path;
  return got.status == FLT_SUCCESS ? got.rows : std::vector<RowCollector::Row>{};
}

class RoundTrip : public WriterTest {};

TEST_F(RoundTrip, ReaderGetsThePixelsBack) {
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 40; ++w) widths.push_back(w);
  for (int32_t w : {1161, 1168, 1169, 2336, 4099}) widths.push_back(w);
  for (int32_t width : widths) {
    for (bool invert : {false, true}) {
      SCOPED_TRACE("width " + std::to_string(width) + (invert ? ", inverted" : ""));
      Image image = randomImage(width, 3, static_cast<uint32_t>(width));
      mem.files.clear();
      ASSERT_EQ(save(image, "dir/round trip.xbm", &mem.settings, invert), FLT_SUCCESS);

      FileInfo info{};
      InfoRequest query = infoRequest(mem.openForHost("dir/round trip.xbm"), &info, &mem.settings);
      ASSERT_EQ(fltInfo(&query), FLT_SUCCESS);
      mem.settings.closeRoutine(query.handle, mem.settings.closeUserData);
      EXPECT_EQ(info.width, width);
      EXPECT_EQ(info.height, 3);

      auto rows = load("dir/round trip.xbm", info.width, info.height, &mem.settings);
      ASSERT_EQ(rows.size(), 3u);
      for (size_t y = 0; y < 3; ++y)
        EXPECT_EQ(pixels(rows[y].bytes, width, false), pixels(image.rows[y], width, invert))
            << "row " << y;
    }
  }
}

// Whatever the file's name, the file saved under it reads back.
TEST_F(RoundTrip, AnyFileNameReadsBack) {
  const std::string names[] = {
      "d/" + std::string(300, 'n') + ".xbm",  // identifier cut to its longest
      "caf\xe9 \x7f.xbm", "tab\there\nnew.xbm",
      "#define.xbm",  // a bits line that reads as a define
  };
  Image image = randomImage(12, 2, 5);
  for (const std::string &name : names) {
    SCOPED_TRACE("file name " + name);
    ASSERT_EQ(save(image, name.c_str(), &mem.settings, false), FLT_SUCCESS);
    auto rows = load(name.c_str(), 12, 2, &mem.settings);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(pixels(rows[1].bytes, 12, false), pixels(image.rows[1], 12, false));
  }
}

// The saved text is C that a strict compiler takes, under the names the
// identifier gives, whatever the file is called; and it still reads back.
TEST_F(RoundTrip, SavedFileCompilesAsC) {
  if (std::system("command -v cc > /dev/null 2>&1") != 0) GTEST_SKIP() << "no cc";
  const std::string names[] = {
      "arrow-left.xbm",
      "2x.xbm",
      "it's.xbm",
      "icon{7}.xbm",
      "c++.xbm",
      "caf\xc3\xa9.xbm",
      "my icon v2.xbm",
      "UPPER.XBM",
      "#define.xbm",
      "9",
      std::string(300, 'n') + ".xbm",
      "7" + std::string(300, 'd'),
  };
  Image image = randomImage(13, 3, 17);
  for (const std::string &name : names) {
    SCOPED_TRACE("file name " + name);
    mem.files.clear();
    ASSERT_EQ(save(image, name.c_str(), &mem.settings, false), FLT_SUCCESS);
    auto rows = load(name.c_str(), 13, 3, &mem.settings);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t y = 0; y < 3; ++y)
      EXPECT_EQ(pixels(rows[y].bytes, 13, false), pixels(image.rows[y], 13, false)) << "row " << y;

    char id[XBM_NAME_AREA];
    xbmMakeName(name.c_str(), id);
    std::string unit = mem.files[name] + "\nint use(void);\nint use(void) { return " + id +
                       "_width + " + id + "_height + " + id + "_bits[0]; }\n";
    FILE *cc = popen("cc -std=c99 -pedantic-errors -c -x c -o /dev/null -", "w");
    ASSERT_NE(cc, nullptr);
    fwrite(unit.data(), 1, unit.size(), cc);
    EXPECT_EQ(pclose(cc), 0) << unit.substr(0, 300);
  }
}

// xbmtopbm answers a raw PBM: "P4\n<width> <height>\n" and packed rows.
TEST_F(RoundTrip, NetpbmReadsTheFile) {
  if (std::system("command -v xbmtopbm > /dev/null 2>&1") != 0) GTEST_SKIP() << "no xbmtopbm";
  HostSettings kernel = kernelSettings();
  for (int32_t width : {1, 7, 8, 9, 23, 1168, 1169}) {
    SCOPED_TRACE("width " + std::to_string(width));
    Image image = randomImage(width, 4, 99u + static_cast<uint32_t>(width));
    std::string path = writeTempFile("netpbm.xbm", "");
    ASSERT_EQ(save(image, path.c_str(), &kernel, false), FLT_SUCCESS);
    std::string pbmPath = path + ".pbm";
    ASSERT_EQ(std::system(("xbmtopbm '" + path + "' > '" + pbmPath + "'").c_str()), 0);
    std::string pbm = readFile(pbmPath);
    std::string head = "P4\n" + std::to_string(width) + " 4\n";
    ASSERT_EQ(pbm.substr(0, head.size()), head);
    size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    ASSERT_EQ(pbm.size(), head.size() + 4 * bytes);
    for (size_t y = 0; y < 4; ++y) {
      std::vector<uint8_t> got(pbm.begin() + static_cast<long>(head.size() + y * bytes),
                               pbm.begin() + static_cast<long>(head.size() + (y + 1) * bytes));
      EXPECT_EQ(pixels(got, width, false), pixels(image.rows[y], width, false)) << "row " << y;
    }
  }
}

}  // namespace
}  // namespace xbmtest
