// The load driver: rows and flags handed to the host, the descriptor and
// palette it sets, and its statuses.
#include <gtest/gtest.h>

#include <cstring>

#include "reader_support.h"
#include "xbm/reader/reader.h"

using namespace xbmtest;

namespace {

// Two bytes make a row of 16 pixels, so the six items on one line fill three rows. An item's
// lowest bit is the leftmost pixel, but a delivered byte has that pixel highest: 0x01, 0x02 arrive
// as 0x80, 0x40.
const std::string kThreeRows =
    "#define t_width 16\n"
    "#define t_height 3\n"
    "static unsigned char t_bits[] = {\n"
    "   0x01, 0x02, 0x03, 0x04, 0x80, 0xff,\n"
    "};\n";

struct LoadCase {
  const char *what;
  int32_t width, height;
  int32_t status;
  std::vector<uint32_t> flags;  // one per delivered row
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.what; }

class LoadFlags : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFlags, RowsFlagsAndStatus) {
  const LoadCase &c = GetParam();
  // Taken before the load, with the thread's context already made, so the equality at the end
  // means that the load gave back its blocks in the failing cases too.
  const int32_t blocks = heldBlocks();
  MemStreams streams;
  LoadOutcome out = loadText(kThreeRows, c.width, c.height, &streams);
  EXPECT_EQ(out.status, c.status);
  std::vector<uint32_t> flags;
  for (size_t i = 0; i < out.rows.size(); ++i) {
    flags.push_back(out.rows[i].flags);
    EXPECT_EQ(out.rows[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(out.rows[i].count, 1);
  }
  EXPECT_EQ(flags, c.flags);
  EXPECT_EQ(streams.openCount(), 0) << "the stream is closed";
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
}

// Every row carries 3; the first adds 4 and the last adds 8, hence 7, 3, 11, and 15 for a lone
// row. The last row is judged by the requested height: asking for four gives 7, 3, 3, then the
// missing fourth fails. Widths are compared by row bytes: 10 needs two as 16 does, while 17 needs
// three and is refused before any row is delivered.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFlags,
    ::testing::Values(LoadCase{"same size", 16, 3, FLT_SUCCESS, {7, 3, 11}},
                      LoadCase{"one row", 16, 1, FLT_SUCCESS, {15}},
                      LoadCase{"image shorter", 16, 2, FLT_SUCCESS, {7, 11}},
                      LoadCase{"image taller", 16, 4, FLT_BAD_TEXT, {7, 3, 3}},
                      LoadCase{"narrower, same row bytes", 10, 3, FLT_SUCCESS, {7, 3, 11}},
                      LoadCase{"wider row bytes", 17, 3, FLT_BAD_BUFFER, {}},
                      LoadCase{"huge width", INT32_MAX, 3, FLT_BAD_BUFFER, {}},
                      LoadCase{"negative width", -100, 3, FLT_NO_MEMORY, {}},
                      LoadCase{"height 0", 16, 0, FLT_SUCCESS, {}},
                      LoadCase{"negative height", 16, -2, FLT_SUCCESS, {}}),
    [](const auto &p) { return caseName(p.param.what); });

// Fills the descriptor with 0x5A so that comparing it with a second sentinel shows what a load
// wrote; the width and height are inputs and must be real.
ImageDesc sentinelImage(int32_t width, int32_t height) {
  ImageDesc image;
  std::memset(&image, 0x5A, sizeof image);
  image.width = width;
  image.height = height;
  return image;
}

// The request is built from addresses of this object's own members, so a Load has to stay where it
// was constructed. The streams are declared before the scope that refers to them and so outlive
// it.
struct Load {
  MemStreams streams;
  StreamScope scope{streams};
  ImageDesc image;
  LoadRequest request{};
  RowCollector rows;
  Load(const std::string &text, int32_t width, int32_t height)
      : image(sentinelImage(width, height)) {
    streams.files["in.xbm"] = text;
    request = loadRequest("in.xbm", &image, rows, &streams.settings);
    request.hostValue = 0x1234;
  }
  int32_t run() { return fltLoad(&request); }
};

TEST(Load, RowsDescriptorAndPalette) {
  Load load(kThreeRows, 16, 3);
  ASSERT_EQ(load.run(), FLT_SUCCESS);
  ASSERT_EQ(load.rows.rows.size(), 3u);
  EXPECT_EQ(load.rows.rows[0].bytes, (std::vector<uint8_t>{0x80, 0x40}));
  EXPECT_EQ(load.rows.rows[1].bytes, (std::vector<uint8_t>{0xC0, 0x20}));
  EXPECT_EQ(load.rows.rows[2].bytes, (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(load.rows.rows[0].hostValue, 0x1234u);
  EXPECT_EQ(load.rows.rows[0].callbackData, reinterpret_cast<FltValue>(&load.rows));

  ImageDesc want = sentinelImage(16, 3);
  // Only these fields and the first eight bytes of the color table may differ from the sentinel;
  // palette entry 0 is white and entry 1 black.
  want.orientation = 1;
  want.descCode1 = 2;
  want.descCode2 = 2;
  want.colorCount = 2;  // the kernel keeps the palette here
  const uint8_t palette[2][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  std::memcpy(want.colorTable, palette, sizeof palette);
  EXPECT_EQ(std::memcmp(&load.image, &want, sizeof want), 0);
}

TEST(Load, HeightZeroStillPreparesEverything) {
  Load load(kThreeRows, 16, 0);
  const uint32_t allocations = kernAllocationCount();
  ASSERT_EQ(load.run(), FLT_SUCCESS);
  EXPECT_TRUE(load.rows.rows.empty());
  EXPECT_EQ(int32_t{load.image.colorCount}, 2);
  EXPECT_EQ(kernAllocationCount() - allocations, 2u) << "image name and row buffer";
  const int32_t dataOffset = static_cast<int32_t>(kThreeRows.find('{') + 1);
  // Closing is the last call, so the one before it must be the move to the first byte after the
  // brace: offset 71, from 38 bytes of defines and 33 up to and including the brace.
  const StreamCall &seek = load.streams.log[load.streams.log.size() - 2];
  EXPECT_EQ(seek.op, StreamOp::Seek);
  EXPECT_EQ(seek.a, dataOffset);
  EXPECT_EQ(seek.b, FLT_SEEK_SET);
  EXPECT_EQ(load.streams.log.back().op, StreamOp::Close);
}

TEST(Load, CallbackAnswerEndsTheLoad) {
  const int32_t blocks = heldBlocks();
  // Zero, a negative and a positive answer each end the load and come back unchanged as its
  // status. The refused second row is already in the collector, hence two rows.
  for (int32_t answer : {0, -77, 2}) {
    Load load(kThreeRows, 16, 3);
    load.rows.stopAfter = 1;
    load.rows.stopAnswer = answer;
    EXPECT_EQ(load.run(), answer);
    EXPECT_EQ(load.rows.rows.size(), 2u);
    EXPECT_EQ(load.streams.openCount(), 0);
    EXPECT_EQ(kernOutstandingBlocks(), blocks);
  }
}

TEST(Load, FailuresBeforeTheHeaderLeaveTheImageUntouched) {
  const ImageDesc untouched = sentinelImage(16, 3);
  {
    Load load(kThreeRows, 16, 3);
    load.request.fileName = "missing.xbm";
    EXPECT_EQ(load.run(), FLT_OPEN_FAILED);
    EXPECT_EQ(load.streams.count(StreamOp::Close), 0u);
    EXPECT_EQ(std::memcmp(&load.image, &untouched, sizeof untouched), 0);
  }
  {
    Load load(kThreeRows, 16, 3);
    load.request.fileName = nullptr;
    EXPECT_EQ(load.run(), FLT_NO_FILE_NAME);
    EXPECT_TRUE(load.streams.log.empty());
  }
  {
    // The missing height shows only once the stream is open, so this failure has to close it and
    // still leave the image alone.
    Load load("#define t_width 16\nstatic char t_bits[] = {\n0x01,\n", 16, 3);
    EXPECT_EQ(load.run(), FLT_NOT_XBM);
    EXPECT_EQ(load.streams.openCount(), 0);
    EXPECT_EQ(std::memcmp(&load.image, &untouched, sizeof untouched), 0);
  }
}

TEST(Load, MissingRequestPartsAreRefusedBeforeSettings) {
  KernValueStats before, after;
  kernGetValueStats(&before);
  EXPECT_EQ(fltLoad(nullptr), FLT_NO_REQUEST);
  {
    Load load(kThreeRows, 16, 3);
    load.request.image = nullptr;
    EXPECT_EQ(load.run(), FLT_NO_REQUEST);
    load.request.image = &load.image;
    load.request.rowCallback = nullptr;
    EXPECT_EQ(load.run(), FLT_NO_REQUEST);
    EXPECT_TRUE(load.streams.log.empty());
  }
  // Read once the Load is destroyed, so that what its StreamScope applies at either end falls
  // between the two readings.
  kernGetValueStats(&after);
  // StreamScope applied two blocks; the refused calls applied none.
  EXPECT_EQ(after.applyCalls - before.applyCalls, 2u);
}

// The writer names the array after the file; "short" in that name must not
// make its char array load as 16-bit elements.
TEST(Load, SavedImageNamedShortcutLoadsBack) {
  const std::vector<std::vector<uint8_t>> pixels = {{0x80, 0x01}, {0xFF, 0x00}, {0x12, 0x34}};
  SaveSource source(16, 3, pixels);
  ImageDesc saved = source.prepared;
  const std::string path = writeTempFile("shortcut.xbm", "");
  SaveRequest save = saveRequest(path.c_str(), &saved, source);
  ASSERT_EQ(fltSave(&save), FLT_SUCCESS);

  const LoadOutcome load = loadFile(path, 16, 3);
  ASSERT_EQ(load.status, FLT_SUCCESS);
  std::vector<std::vector<uint8_t>> loaded;
  for (const auto &row : load.rows) loaded.push_back(row.bytes);
  EXPECT_EQ(loaded, pixels);
}

TEST(Load, KernelStreamsOnARealFile) {
  const std::string path = writeTempFile("three.xbm", kThreeRows);
  const LoadOutcome load = loadFile(path, 16, 3);
  ASSERT_EQ(load.status, FLT_SUCCESS);
  ASSERT_EQ(load.rows.size(), 3u);
  EXPECT_EQ(load.rows[2].bytes, (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(loadFile("/nonexistent/dir/x.xbm", 16, 3).status, FLT_OPEN_FAILED);
}

}  // namespace
