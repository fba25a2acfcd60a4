// Files in the layouts that common tools write load exactly: compared with
// the same picture as a raw PBM, through the kernel's streams on real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "reader_support.h"
#include "xbm/reader/reader.h"

using namespace xbmtest;

namespace {

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rows;
};

// A raw PBM (P4): rows of (width + 7) / 8 bytes, first pixel in the top bit.
Picture readPbm(const std::string &data) {
  Picture p;
  std::istringstream in(data);
  std::string magic;
  in >> magic >> p.width >> p.height;
  in.get();
  const size_t rowBytes = static_cast<size_t>(p.width + 7) / 8;
  size_t at = static_cast<size_t>(in.tellg());
  for (int32_t r = 0; r < p.height; ++r, at += rowBytes)
    p.rows.emplace_back(data.begin() + static_cast<long>(at),
                        data.begin() + static_cast<long>(at + rowBytes));
  return p;
}

// fltInfo on the file, then a load of the size it answers.
Picture loadPicture(const std::string &path, int32_t *status) {
  FileInfo info{};
  const StreamHandle h = kernOpen(path.c_str(), FLT_OPEN_READ, FLT_MODE_READABLE, 0);
  InfoRequest query = infoRequest(h, &info);
  *status = fltInfo(&query);
  kernClose(h, 0);
  Picture p;
  if (*status != FLT_SUCCESS) return p;
  const LoadOutcome load = loadFile(path, info.width, info.height);
  *status = load.status;
  p.width = load.image.width;
  p.height = load.image.height;
  for (const auto &row : load.rows) p.rows.push_back(row.bytes);
  return p;
}

class ToolLayouts : public ::testing::TestWithParam<const char *> {};

// x11: char items with no blank after the comma, 15 a line; x10: short
// items, an odd row length; spaced: ", " between 12 items a line, hot spot.
TEST_P(ToolLayouts, MatchThePbm) {
  const Picture want = readPbm(fixture("text.pbm"));
  int32_t status;
  const Picture got = loadPicture(std::string(XBM_FIXTURES) + "/reader/" + GetParam(), &status);
  ASSERT_EQ(status, FLT_SUCCESS);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.rows, want.rows);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ToolLayouts,
                         ::testing::Values("text_x11.xbm", "text_x10.xbm", "text_spaced.xbm"));

// One row per line, thousands of characters, no blanks: every cut of a line
// must resume at the next item.
std::string wideFile(int32_t width, int32_t height, Picture *want) {
  std::string text = "#define w_width " + std::to_string(width) + "\n#define w_height " +
                     std::to_string(height) + "\nstatic unsigned char w_bits[] = {\n";
  want->width = width;
  want->height = height;
  for (int32_t r = 0; r < height; ++r) {
    std::vector<uint8_t> row;
    for (int32_t i = 0; i < (width + 7) / 8; ++i) {
      const unsigned v = static_cast<unsigned>((i * 31 + r * 7 + 1) & 0xFF);
      char item[8];
      std::snprintf(item, sizeof item, "0x%02x,", v);
      text += item;
      row.push_back(mirroredByte(v));
    }
    text += "\n";
    want->rows.push_back(row);
  }
  return text + "};\n";
}

TEST(WideRows, OneRowPerLineLoadsExactly) {
  Picture want;
  const std::string path = writeTempFile("wide.xbm", wideFile(8 * 1000 + 3, 5, &want));
  int32_t status;
  const Picture got = loadPicture(path, &status);
  ASSERT_EQ(status, FLT_SUCCESS);
  EXPECT_EQ(got.rows, want.rows);
}

// Threads parse and decode at once, each on its own file.
TEST(LoadThreaded, ThreadsLoadAtOnce) {
  Picture wideWant;
  const std::string wide = writeTempFile("threaded.xbm", wideFile(700, 6, &wideWant));
  const std::string text = std::string(XBM_FIXTURES) + "/reader/text_spaced.xbm";
  const Picture textWant = readPbm(fixture("text.pbm"));
  auto work = [](const std::string *path, const Picture *want, int *failures) {
    for (int i = 0; i < 20; ++i) {
      int32_t status;
      const Picture got = loadPicture(*path, &status);
      *failures += status != FLT_SUCCESS || got.rows != want->rows;
    }
  };
  int failures[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back(work, t % 2 ? &wide : &text, t % 2 ? &wideWant : &textWant, &failures[t]);
  for (auto &t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
