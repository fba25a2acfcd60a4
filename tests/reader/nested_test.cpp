// Calls made from inside a host routine of another call on the same thread:
// the inner call goes through the streams of its own request, and the outer
// call then goes on through the streams of its request, as if nothing had
// happened in between.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <thread>

#include "reader_support.h"

using namespace xbmtest;

namespace {

const std::string kOuter =
    "#define o_width 16\n#define o_height 3\nstatic char o_bits[] = {\n"
    " 0x01, 0x02,\n 0x03, 0x04,\n 0x05, 0x06 };\n";
const std::string kInner =
    "#define i_width 8\n#define i_height 2\nstatic char i_bits[] = { 0x80, 0x7f };\n";

// What runs inside the outer call's first host routine.
std::function<void()> inner;

int32_t FLT_CALL rowThenInner(FltValue data, ImageDesc *image, const uint8_t *row, uint32_t flags,
                              int32_t index, int32_t count, FltValue hostValue) {
  if (index == 0 && inner) inner();
  return RowCollector::callback(data, image, row, flags, index, count, hostValue);
}

int32_t FLT_CALL convertRowThenInner(ImageDesc *image, ImageDesc *prepared, uint8_t *rowBuffer,
                                     int32_t index, int32_t count, FltValue hostValue,
                                     FltValue data1, FltValue data2, uint8_t *colorRecord) {
  if (index == 0 && inner) inner();
  return SaveSource::row(image, prepared, rowBuffer, index, count, hostValue, data1, data2,
                         colorRecord);
}

// A load of kInner through `settings` (null: the thread's own routines).
LoadOutcome loadInner(const char *name, HostSettings *settings) {
  return loadFile(name, 8, 2, settings);
}

std::vector<std::vector<uint8_t>> bytesOf(const std::vector<RowCollector::Row> &rows) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const auto &r : rows) bytes.push_back(r.bytes);
  return bytes;
}

const std::vector<std::vector<uint8_t>> kInnerRows = {{0x01}, {0xFE}};

struct InnerCase {
  const char *name;
  bool ownSettings;  // the inner request brings its own block; else null
  int kind;          // 0 load, 1 info, 2 save
};

class NestedCalls : public testing::TestWithParam<InnerCase> {};

TEST_P(NestedCalls, OuterLoadGoesOnThroughItsOwnStreams) {
  const InnerCase c = GetParam();
  const int32_t blocks = heldBlocks();
  MemStreams outerStreams, innerStreams;
  outerStreams.files["outer.xbm"] = kOuter;
  outerStreams.files["inner.xbm"] = kInner;  // for an inner call without a block
  innerStreams.files["inner.xbm"] = kInner;
  MemStreams &innerStore = c.ownSettings ? innerStreams : outerStreams;
  HostSettings *innerSettings = c.ownSettings ? &innerStreams.settings : nullptr;
  bool innerRan = false;
  size_t innerCalls = 0;  // calls the inner request's streams had seen when it returned
  inner = [&] {
    innerRan = true;
    struct Count {
      MemStreams &streams;
      size_t &calls;
      ~Count() { calls = streams.log.size(); }
    } count{innerStreams, innerCalls};
    if (c.kind == 0) {
      const LoadOutcome got = loadInner("inner.xbm", innerSettings);
      EXPECT_EQ(got.status, FLT_SUCCESS);
      EXPECT_EQ(bytesOf(got.rows), kInnerRows);
    } else if (c.kind == 1) {
      FileInfo info{};
      InfoRequest request = infoRequest(innerStore.openForHost("inner.xbm"), &info, innerSettings);
      EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
      EXPECT_EQ(info.width, 8);
      innerStore.settings.closeRoutine(request.handle, innerStore.settings.closeUserData);
    } else {
      SaveSource source(8, 2, kInnerRows);
      ImageDesc image = source.prepared;
      SaveRequest request = saveRequest("saved.xbm", &image, source, innerSettings);
      EXPECT_EQ(fltSave(&request), FLT_SUCCESS);
      EXPECT_EQ(innerStore.files.count("saved.xbm"), 1u);
    }
  };
  outerStreams.logging = innerStreams.logging = false;
  const LoadOutcome want = loadText(kOuter, 16, 3);

  StreamScope scope(outerStreams);
  ImageDesc image{};
  image.width = 16;
  image.height = 3;
  RowCollector rows;
  LoadRequest request = loadRequest("outer.xbm", &image, rows, &outerStreams.settings);
  request.rowCallback = rowThenInner;
  innerStreams.logging = true;
  EXPECT_EQ(fltLoad(&request), FLT_SUCCESS);
  inner = nullptr;
  EXPECT_TRUE(innerRan);
  EXPECT_EQ(bytesOf(rows.rows), bytesOf(want.rows)) << "the outer load read its own file";
  EXPECT_EQ(outerStreams.openCount(), 0);
  EXPECT_EQ(innerStreams.openCount(), 0);
  EXPECT_EQ(innerStreams.log.size(), innerCalls)
      << "the outer load went on through the inner's streams";
  EXPECT_EQ(innerCalls > 0, c.ownSettings) << "the inner call used its own streams";
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Inner, NestedCalls,
    testing::Values(InnerCase{"load_own_block", true, 0}, InnerCase{"info_own_block", true, 1},
                    InnerCase{"save_own_block", true, 2}, InnerCase{"load_no_block", false, 0}),
    [](const testing::TestParamInfo<InnerCase> &param) { return std::string(param.param.name); });

// The outer call began on a thread without a context (no block, the kernel's
// streams): after an inner call with a block of its own made one, the outer
// call still reaches the kernel's routines.
TEST(NestedCallsThreaded, OuterCallWithoutContextKeepsTheKernelStreams) {
  const std::string path = writeTempFile("nested-outer.xbm", kOuter);
  MemStreams innerStreams;
  innerStreams.files["inner.xbm"] = kInner;
  std::vector<std::vector<uint8_t>> got;
  int32_t status = 0;
  size_t innerCalls = 0;
  std::thread([&] {
    SaveSource source(16, 3, {{0x80, 0x40}, {0xC0, 0x20}, {0xA0, 0x60}});
    ImageDesc image = source.prepared;
    const std::string out = path + ".saved";
    SaveRequest request = saveRequest(out.c_str(), &image, source);
    request.convertRow = convertRowThenInner;
    inner = [&] {
      EXPECT_EQ(loadInner("inner.xbm", &innerStreams.settings).status, FLT_SUCCESS);
      innerCalls = innerStreams.log.size();
    };
    status = fltSave(&request);
    inner = nullptr;
    got = bytesOf(loadFile(out, 16, 3).rows);
    unlink(out.c_str());
    EXPECT_EQ(innerStreams.log.size(), innerCalls) << "the outer save wrote to the kernel's file";
  }).join();
  EXPECT_EQ(status, FLT_SUCCESS);
  EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{{0x80, 0x40}, {0xC0, 0x20}, {0xA0, 0x60}}));
  EXPECT_GT(innerCalls, 0u);
}

}  // namespace
