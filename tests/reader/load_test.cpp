// The load driver: rows, flags and statuses of fltLoad.
#include <gtest/gtest.h>

#include "context/context.h"
#include "imgkernel/imgkernel.h"
#include "support/harness.h"
#include "xbm/reader/reader.h"

using namespace xbmtest;

namespace {

const char kThreeRows[] =
    "#define t_width 16\n"
    "#define t_height 3\n"
    "static unsigned char t_bits[] = {\n"
    "   0x01, 0x02, 0x03, 0x04, 0x80, 0xff,\n"
    "};\n";

TEST(LoadRows, ThreeRowsFromARealFile) {
  std::string path = writeTempFile("three.xbm", kThreeRows);
  ImageDesc image{};
  image.width = 16;
  image.height = 3;
  LoadRequest request{};
  request.fileName = path.c_str();
  request.image = &image;
  request.hostValue = 77;
  RowCollector rows;
  rows.install(request, image);
  ctxCurrent();  // the thread's context outlives the load; only the load's blocks must go
  const int32_t blocks = kernOutstandingBlocks();
  ASSERT_EQ(fltLoad(&request), FLT_SUCCESS);
  ASSERT_EQ(rows.rows.size(), 3u);
  EXPECT_EQ(rows.rows[0].bytes, (std::vector<uint8_t>{0x80, 0x40}));
  EXPECT_EQ(rows.rows[1].bytes, (std::vector<uint8_t>{0xC0, 0x20}));
  EXPECT_EQ(rows.rows[2].bytes, (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(rows.rows[0].flags, 7u);
  EXPECT_EQ(rows.rows[1].flags, 3u);
  EXPECT_EQ(rows.rows[2].flags, 11u);
  EXPECT_EQ(image.orientation, 1);
  EXPECT_EQ(image.colorCount, 2);
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
}

}  // namespace
