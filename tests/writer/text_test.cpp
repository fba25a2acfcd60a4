// The header writer and the row writer on an open in-memory stream.
#include "writer_fixture.h"

namespace xbmtest {
namespace {

// Tests xbmWriteHeader and xbmWriteRow directly, without the save driver, on one in-memory file
// that SetUp opens and TearDown closes. The helpers header() and row() build the small descriptor
// each writer takes; out() gives the text that arrived and the log shows in which portions.
// Clearing the log also starts the numbering for failCall again, so call 0 is the first one made
// by the writer under test.
class TextTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    handle = ioOpen("out", FLT_OPEN_READ_WRITE | FLT_OPEN_CREATE, FLT_MODE_WRITABLE);
    ASSERT_GE(handle, 0);
    mem.log.clear();
  }
  void TearDown() override {
    ioClose(handle);
    WriterTest::TearDown();
  }
  int32_t header(const char *name, int32_t width, int32_t height) {
    XbmWriteHeader h = {name, width, height, 0};
    return xbmWriteHeader(handle, &h);
  }
  // A length of UINT32_MAX stands for the size of the vector.
  int32_t row(std::vector<uint8_t> bytes, int32_t width, bool invert, bool final,
              uint32_t length = UINT32_MAX) {
    XbmWriteHeader h = {"a", width, 1, invert ? 1 : 0};
    if (length == UINT32_MAX) length = static_cast<uint32_t>(bytes.size());
    return xbmWriteRow(handle, &h, bytes.data(), length, final ? 1 : 0);
  }
  const std::string &out() { return mem.files["out"]; }
  // Empties the file and the log for the next case.
  void reset() {
    // Emptying the file does not move the stream's position, so a seek follows, and the log is
    // cleared last to leave that seek out.
    mem.files["out"].clear();
    ioSeek(handle, 0, FLT_SEEK_SET);
    mem.log.clear();
  }

  StreamHandle handle = -1;
};

TEST_F(TextTest, HeaderIsOneWriteFromTheStart) {
  // Moves the position to 8, so the header lands at the start only because its writer seeks there
  // first.
  ASSERT_EQ(mem.settings.writeRoutine(handle, "old text", 8, mem.settings.writeUserData), 8);
  mem.log.clear();
  ASSERT_EQ(header("a_xbm", 3, 2), FLT_SUCCESS);
  const std::string want =
      "#define a_xbm_width 3 \n#define a_xbm_height 2 \nstatic unsigned char a_xbm_bits[] = { ";
  // The two define lines take 23 and 24 bytes, the array's opening 38.
  EXPECT_EQ(want.size(), 85u);
  EXPECT_EQ(out(), want);
  ASSERT_EQ(mem.log.size(), 2u);
  EXPECT_EQ(mem.log[0].op, StreamOp::Seek);
  EXPECT_EQ(mem.log[0].a, 0);
  EXPECT_EQ(mem.log[0].b, FLT_SEEK_SET);
  EXPECT_EQ(writes(), std::vector<int32_t>{85});
}

// The header writer does not judge its values: an empty name, zero and negative sizes are printed
// as they come.
TEST_F(TextTest, HeaderPrintsNumbersAndNamesAsGiven) {
  struct Case {
    const char *name;
    int32_t width, height;
  } cases[] = {{"", 0, 0}, {"x", -5, INT32_MIN}, {"big", INT32_MAX, 1}};
  for (const Case &c : cases) {
    reset();
    ASSERT_EQ(header(c.name, c.width, c.height), FLT_SUCCESS);
    EXPECT_EQ(out(), headerText(c.name, c.width, c.height)) << "name '" << c.name << "'";
  }
}

// The header writer makes this cut itself, since the name here has not been through xbmMakeName.
TEST_F(TextTest, HeaderCutsAnOverlongIdentifier) {
  std::string name(400, 'n');
  ASSERT_EQ(header(name.c_str(), 1, 1), FLT_SUCCESS);
  EXPECT_EQ(out(), headerText(std::string(XBM_IDENT_MAX, 'n'), 1, 1));
}

// The three failures show the order of work: the buffer is allocated first, then comes the seek as
// call 0 and the write as call 1. A failed seek prevents the write, and a failed allocation leaves
// the stream untouched.
TEST_F(TextTest, HeaderFailures) {
  mem.failCall(0, Fault::SeekFails);
  EXPECT_EQ(header("a", 1, 1), FLT_SEEK_FAILED);
  EXPECT_EQ(mem.count(StreamOp::Write), 0u);

  mem.log.clear();
  mem.failCall(1, Fault::WriteShort);
  EXPECT_EQ(header("a", 1, 1), FLT_WRITE_FAILED);
  EXPECT_EQ(out(), headerText("a", 1, 1).substr(0, headerText("a", 1, 1).size() - 1));

  mem.log.clear();
  kernFailAllocation(1);
  EXPECT_EQ(header("a", 1, 1), FLT_NO_BUFFER);
  EXPECT_TRUE(mem.log.empty());
}

struct RowCase {
  const char *label;
  std::vector<uint8_t> bytes;
  int32_t width;
  bool invert, final;
  std::string text;
};

void PrintTo(const RowCase &c, std::ostream *os) { *os << c.label; }

class RowText : public TextTest, public testing::WithParamInterface<RowCase> {};

TEST_P(RowText, IsExact) {
  const RowCase &c = GetParam();
  ASSERT_EQ(row(c.bytes, c.width, c.invert, c.final), FLT_SUCCESS);
  EXPECT_EQ(out(), c.text);
  EXPECT_EQ(writes().size(), 1u);
}

// A row uses (width + 7) / 8 bytes: 9 pixels take two, where 0x80 mirrored gives 0x01, and 3
// pixels take one, so the extra bytes of a longer row are ignored. In a final row the closing
// replaces the last comma.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowText,
    testing::Values(RowCase{"mirrored", {160}, 3, false, false, "\n 0x05 ,"},
                    RowCase{"inverted_sets_bits_past_width", {160}, 3, true, false, "\n 0xfa ,"},
                    RowCase{"last_pixel", {1}, 8, false, false, "\n 0x80 ,"},
                    RowCase{
                        "nine_pixels_two_bytes", {0xff, 0x80}, 9, false, false, "\n 0xff , 0x01 ,"},
                    RowCase{"final_drops_comma", {96}, 3, false, true, "\n 0x06 }; \n"},
                    RowCase{"longer_row_accepted", {160, 0xff, 0xff}, 3, false, false, "\n 0x05 ,"},
                    RowCase{"width_zero", {}, 0, false, false, "\n"},
                    RowCase{"width_zero_final_is_closing_alone", {}, 0, false, true, "}; \n"}),
    [](const testing::TestParamInfo<RowCase> &p) { return std::string(p.param.label); });

// Long rows reach the stream in portions: 1023 bytes first, then 1022.
TEST_F(TextTest, LongRowsArePortioned) {
  // Each byte takes 7 characters after one line feed, so 146 bytes make 1 + 146 * 7 = 1023,
  // exactly the first portion. A final row drops its last comma and adds 4 characters: 145 bytes
  // give 1019 in one write, while 146 give 1022 and leave the closing to a write of its own.
  struct Case {
    uint32_t bytes;
    bool final;
    std::vector<int32_t> writes;
  } cases[] = {
      {145, true, {1019}},          {146, false, {1023}},
      {146, true, {1022, 4}},  // a full portion right before the closing
      {147, false, {1023, 7}},      {292, false, {1023, 1022}},
      {292, true, {1023, 1021, 4}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes(c.bytes);
    // Neighbouring bytes differ, so one lost or repeated where two portions meet would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    reset();
    // The width leaves one pixel in the last byte: 145 bytes become 1153 pixels, which round up to
    // 145 bytes again.
    ASSERT_EQ(row(bytes, static_cast<int32_t>(c.bytes * 8 - 7), true, c.final), FLT_SUCCESS);
    EXPECT_TRUE(out() == rowText(bytes, c.bytes, true, c.final))
        << c.bytes << " bytes, final " << c.final << ": have " << out().size() << " bytes";
    EXPECT_EQ(writes(), c.writes) << c.bytes << " bytes, final " << c.final;
  }
}

// 9 pixels need two bytes and get one; 1 pixel needs one and gets none. The length is checked
// before anything is written.
TEST_F(TextTest, RowTooShortWritesNothing) {
  EXPECT_EQ(row({1}, 9, false, true), FLT_BAD_BUFFER);
  EXPECT_EQ(row({}, 1, false, false), FLT_BAD_BUFFER);
  EXPECT_TRUE(mem.log.empty());
}

TEST_F(TextTest, RowNoBuffer) {
  kernFailAllocation(1);
  EXPECT_EQ(row({1}, 8, false, false), FLT_NO_BUFFER);
  EXPECT_TRUE(mem.log.empty());
}

// Whichever portion the stream takes short, the row fails there and stops.
TEST_F(TextTest, RowStopsAtAShortWrite) {
  // 292 bytes in a final row make three writes, the last being the closing alone, so the loop
  // fails each in turn. The short write is itself logged, hence failing + 1.
  std::vector<uint8_t> bytes(292, 0x5a);
  for (size_t failing = 0; failing < 3; ++failing) {
    mem.log.clear();
    mem.failCall(failing, Fault::WriteShort);
    EXPECT_EQ(row(bytes, 292 * 8, false, true), FLT_WRITE_FAILED) << "write " << failing;
    EXPECT_EQ(writes().size(), failing + 1);
  }
}

}  // namespace
}  // namespace xbmtest
