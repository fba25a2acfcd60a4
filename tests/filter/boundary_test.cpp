// What the module writes into the host's records: the fields the boundary
// names, at the offsets filter/layout.h pins, and not one byte more. Every
// other byte of each record, and a guard behind it, is poisoned before the
// call and must come back as it was; requests and settings blocks are only
// read. Runs in both builds, so a module built with other packing or other
// widths than its hosts shows here.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/layout.h"  // the layout checks, compiled as C++ too
#include "support/harness.h"

using namespace xbmtest;

namespace {

constexpr uint8_t kPoison = 0xA5;

#pragma pack(push, 1)
template <typename Record>
struct Guarded {
  Record record;
  uint8_t guard[16];
};
#pragma pack(pop)

template <typename T>
void poison(T &value) {
  std::memset(static_cast<void *>(&value), kPoison, sizeof value);
}

template <typename T>
::testing::AssertionResult sameBytes(const T &have, const T &want) {
  const auto *h = reinterpret_cast<const uint8_t *>(&have);
  const auto *w = reinterpret_cast<const uint8_t *>(&want);
  for (size_t i = 0; i < sizeof(T); ++i) {
    if (h[i] != w[i]) {
      return ::testing::AssertionFailure()
             << "byte " << i << ": have " << int(h[i]) << ", want " << int(w[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

const char kImage[] =
    "#define b_width 10\n"
    "#define b_height 2\n"
    "static unsigned char b_bits[] = {\n"
    "   0x01, 0x02, 0x03, 0x00 };\n";

// A settings block whose fields the module never reads are poisoned too.
struct BoundaryTest : ::testing::Test {
  void SetUp() override {
    mem.files["b.xbm"] = kImage;
    HostSettings &s = mem.settings;
    std::memset(&s.localSetting1, kPoison,
                offsetof(HostSettings, kernelValue) - offsetof(HostSettings, localSetting1));
    s.reservedHead = static_cast<int32_t>(0xA5A5A5A5u);
    settingsBefore = s;
  }
  void TearDown() override {
    EXPECT_TRUE(sameBytes(mem.settings, settingsBefore)) << "the host's settings block changed";
  }

  MemStreams mem;
  HostSettings settingsBefore{};
};

TEST_F(BoundaryTest, InfoWritesOnlyTheFileInfoFields) {
  Guarded<FileInfo> info;
  poison(info);
  InfoRequest request;
  poison(request);
  request.handle = mem.openForHost("b.xbm");
  request.info = &info.record;
  request.settings = &mem.settings;
  const InfoRequest requestBefore = request;

  ASSERT_EQ(fltInfo(&request), FLT_SUCCESS);

  Guarded<FileInfo> want;
  poison(want);
  want.record.format = FLT_FORMAT_XBM;
  want.record.width = 10;
  want.record.height = 2;
  want.record.bitsPerPixel = 1;
  want.record.imageSize = 8;
  want.record.infoCode1 = 1;
  want.record.infoCode2 = 0;
  EXPECT_TRUE(sameBytes(info, want));
  EXPECT_TRUE(sameBytes(request, requestBefore)) << "the request changed";
}

int32_t FLT_CALL acceptRow(FltValue, ImageDesc *, const uint8_t *, uint32_t, int32_t, int32_t,
                           FltValue) {
  return FLT_SUCCESS;
}

TEST_F(BoundaryTest, LoadWritesOnlyTheDescriptorCodesAndPalette) {
  Guarded<ImageDesc> image;
  poison(image);
  image.record.width = 10;
  image.record.height = 2;
  LoadRequest request;
  poison(request);
  request.fileName = "b.xbm";
  request.image = &image.record;
  request.rowCallback = acceptRow;
  request.settings = &mem.settings;
  const LoadRequest requestBefore = request;

  ASSERT_EQ(fltLoad(&request), FLT_SUCCESS);

  Guarded<ImageDesc> want;
  poison(want);
  want.record.width = 10;
  want.record.height = 2;
  want.record.descCode1 = 2;
  want.record.orientation = 1;
  want.record.descCode2 = 2;
  // The kernel's palette call: white, then black.
  want.record.colorCount = 2;
  const uint8_t table[2][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  std::memcpy(want.record.colorTable, table, sizeof table);
  EXPECT_TRUE(sameBytes(image, want));
  EXPECT_TRUE(sameBytes(request, requestBefore)) << "the request changed";
}

TEST_F(BoundaryTest, SaveWritesOnlyTheHostValue) {
  Guarded<ImageDesc> image;
  poison(image);
  image.record.width = 10;
  image.record.height = 2;
  image.record.orientation = 1;
  const Guarded<ImageDesc> imageBefore = image;
  SaveSource source(10, 2, {{0x80, 0x00}, {0x40, 0xC0}});
  source.startHostValue = ~FltValue{0} - 1;  // every high bit set: nothing may cut it
  SaveRequest request;
  poison(request);
  request.fileName = "b.xbm";
  request.image = &image.record;
  request.bitsPerPixel = 1;
  request.settings = &mem.settings;
  source.install(request);
  Guarded<SaveRequest> want;
  poison(want);
  want.record = request;
  want.record.hostValue = source.startHostValue;
  Guarded<SaveRequest> have;
  poison(have);
  have.record = request;

  ASSERT_EQ(fltSave(&have.record), FLT_SUCCESS);

  EXPECT_TRUE(sameBytes(have, want));
  EXPECT_TRUE(sameBytes(image, imageBefore)) << "the host's image changed";
}

}  // namespace
