// The save driver end to end: fltSave with a host image source.
#include <functional>
#include <optional>

#include <unistd.h>

#include "writer_fixture.h"

namespace xbmtest {
namespace {

// Runs fltSave from a filled request to the finished file, with SaveSource as the host that
// supplies the rows and records the callbacks. Most tests write to the in-memory streams of mem,
// whose log and files show what was opened and written; SaveFileTest uses the kernel's own streams
// and real files. Failures are armed before the save, by stream call number or by allocation
// number. In the tests that count callbacks, convertEnd comes as often as convertStart, whether
// the save succeeds or not.
constexpr const char *kPath = "D:\\pics\\a.xbm";

// The host's 3 x 2 image, stored top-down.
ImageDesc hostImage() {
  ImageDesc d{};
  d.width = 3;
  d.height = 2;
  d.orientation = 1;
  return d;
}

class SaveTest : public WriterTest {
 protected:
  // The request points at the path, the fixture's image and the source, so all of them must live
  // until fltSave returns.
  SaveRequest request(SaveSource &source, const char *path = kPath) {
    SaveRequest r = saveRequest(path, &image, source, &mem.settings);
    r.hostData2 = 0x2222;
    return r;
  }
  // No value means the file was never created; an empty string means it was created but nothing
  // was written. The failure cases depend on that difference.
  std::optional<std::string> file(const std::string &name = kPath) const {
    auto it = mem.files.find(name);
    if (it == mem.files.end()) return std::nullopt;
    return it->second;
  }

  ImageDesc image = hostImage();
};

// The 3 x 2 image: host rows 160 (pixels 1 0 1) and 96 (0 1 1).
SaveSource smallSource() { return SaveSource(3, 2, {{160}, {96}}); }

// The host keeps the first pixel in the highest bit and the file keeps it in the lowest, so each
// byte is mirrored: 160 is 10100000 and becomes 00000101, 0x05; 96 is 01100000 and becomes
// 00000110, 0x06.
TEST_F(SaveTest, WritesTheExactFile) {
  SaveSource source = smallSource();
  SaveRequest r = request(source);
  ASSERT_EQ(fltSave(&r), FLT_SUCCESS);
  const std::string want =
      "#define a_xbm_width 3 \n"
      "#define a_xbm_height 2 \n"
      "static unsigned char a_xbm_bits[] = { \n"
      " 0x05 ,\n"
      " 0x06 }; \n";
  // 85 bytes of header, 8 for the first row and 11 for the last row with its closing.
  EXPECT_EQ(want.size(), 104u);
  EXPECT_EQ(file(), want);
  ASSERT_FALSE(mem.log.empty());
  EXPECT_EQ(mem.log[0].op, StreamOp::Open);
  // 770 is 2 + 256 + 512.
  EXPECT_EQ(mem.log[0].a, 770) << "read-write, create, truncate";
  EXPECT_EQ(mem.log[0].b, FLT_MODE_WRITABLE);
  EXPECT_EQ(mem.openCount(), 0);
  EXPECT_EQ(source.rowsAsked, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(source.startCalls, 1);
  EXPECT_EQ(source.endCalls, 1);
  EXPECT_EQ(source.seenHostData1, reinterpret_cast<FltValue>(&source));
  EXPECT_EQ(source.seenHostData2, 0x2222u);
}

// Colour byte below 127 inverts; any orientation of the host's image other
// than 1 saves the rows bottom-up.
TEST_F(SaveTest, ColourByteAndRowOrder) {
  // Inversion complements the whole byte, so the five bits past the width of 3 come out set: 160
  // becomes 01011111, which mirrored is 0xfa, and 96 becomes 0xf9 in the same way. The colours 126
  // and 127 stand on either side of the limit.
  struct Case {
    uint8_t colour;
    int32_t orientation;
    std::string rows;
    std::vector<int32_t> asked;
  } cases[] = {
      {127, 1, "\n 0x05 ,\n 0x06 }; \n", {0, 1}}, {255, 1, "\n 0x05 ,\n 0x06 }; \n", {0, 1}},
      {126, 1, "\n 0xfa ,\n 0xf9 }; \n", {0, 1}}, {0, 1, "\n 0xfa ,\n 0xf9 }; \n", {0, 1}},
      {200, 4, "\n 0x06 ,\n 0x05 }; \n", {1, 0}}, {200, 0, "\n 0x06 ,\n 0x05 }; \n", {1, 0}},
  };
  for (const Case &c : cases) {
    SaveSource source = smallSource();
    source.colorRecord[10] = c.colour;
    // The prepared descriptor and the host's image get the same orientation, so the two agree in
    // every case.
    source.prepared.orientation = c.orientation;
    image.orientation = c.orientation;
    SaveRequest r = request(source);
    ASSERT_EQ(fltSave(&r), FLT_SUCCESS);
    EXPECT_EQ(file(), headerText("a_xbm", 3, 2) + c.rows)
        << "colour " << int(c.colour) << ", orientation " << c.orientation;
    EXPECT_EQ(source.rowsAsked, c.asked);
  }
}

// The prepared descriptor's orientation decides how many rows there are.
TEST_F(SaveTest, RowCounts) {
  // Orientations 6 and 8 take the width as the number of rows, so 10 x 3 asks for 10, while
  // orientation 4 asks for 3. With no rows the file ends after the header, without a closing. With
  // width 0 the two rows are still asked for and give a line feed and the closing.
  struct Case {
    int32_t width, height, orientation;
    size_t asked;
    std::string rows;
  } cases[] = {
      {3, 0, 1, 0, ""},        {3, -4, 1, 0, ""},
      {0, 2, 1, 2, "\n}; \n"}, {10, 3, 6, 10, ""},  // text checked by count only
      {10, 3, 8, 10, ""},      {10, 3, 4, 3, ""},
  };
  for (const Case &c : cases) {
    // The source gets no negative height for its rows; the real value goes into the prepared
    // descriptor on the next line. The fixture's image stays 3 x 2, so the counts cannot come from
    // it.
    SaveSource source(c.width, c.height > 0 ? c.height : 0);
    source.prepared.height = c.height;
    source.prepared.orientation = c.orientation;
    SaveRequest r = request(source);
    ASSERT_EQ(fltSave(&r), FLT_SUCCESS);
    EXPECT_EQ(source.rowsAsked.size(), c.asked) << c.width << "x" << c.height;
    if (c.asked == 0 || !c.rows.empty()) {
      EXPECT_EQ(file(), headerText("a_xbm", c.width, c.height) + c.rows);
    }
  }
}

// A failed start's answer becomes the status of the save, yet the host value it set is kept and
// convertEnd is still called. The value starts as 0x1111, so a missing store would show.
TEST_F(SaveTest, HostValueStoredBackAlsoWhenStartFails) {
  for (int32_t answer : {1, -1}) {
    SaveSource source = smallSource();
    source.startAnswer = answer;
    source.startHostValue = 0x7777;
    SaveRequest r = request(source);
    r.hostValue = 0x1111;
    EXPECT_EQ(fltSave(&r), answer);
    FltValue stored = r.hostValue;  // a packed field: copy before binding a reference
    EXPECT_EQ(stored, 0x7777u) << "convertStart answered " << answer;
    EXPECT_EQ(source.endCalls, 1);
  }
}

TEST_F(SaveTest, SettingsAppliedByEntryAndDriver) {
  KernValueStats before, after;
  SaveSource source = smallSource();
  SaveRequest r = request(source);
  // The counter is compared as a difference, since it may already hold calls from before this
  // test.
  kernGetValueStats(&before);
  ASSERT_EQ(fltSave(&r), FLT_SUCCESS);
  kernGetValueStats(&after);
  EXPECT_EQ(after.applyCalls - before.applyCalls, 2u);
}

// Refused before the settings are applied: nothing of the host is called.
TEST_F(SaveTest, IncompleteRequestRefused) {
  EXPECT_EQ(fltSave(nullptr), FLT_NO_REQUEST);
  // Each entry clears one required field of an otherwise complete request, so a refusal can have
  // just that one cause.
  std::function<void(SaveRequest &)> breaks[] = {
      [](SaveRequest &r) { r.image = nullptr; },
      [](SaveRequest &r) { r.convertStart = nullptr; },
      [](SaveRequest &r) { r.convertRow = nullptr; },
      [](SaveRequest &r) { r.convertEnd = nullptr; },
  };
  for (auto &breakIt : breaks) {
    SaveSource source = smallSource();
    SaveRequest r = request(source);
    breakIt(r);
    KernValueStats before, after;
    kernGetValueStats(&before);
    EXPECT_EQ(fltSave(&r), FLT_NO_REQUEST);
    kernGetValueStats(&after);
    EXPECT_EQ(after.applyCalls, before.applyCalls);
    EXPECT_EQ(source.startCalls + source.endCalls, 0);
  }
  EXPECT_TRUE(mem.log.empty());
}

// Each failure of a save of 3 rows: its status, the calls of the host, and
// what the file holds afterwards. Stream calls are numbered: 0 open, 1 seek,
// 2 header, 3 to 5 rows, 6 close.
struct FailCase {
  const char *label;
  // Runs once the request is built, so it can change the request, the source or the streams, or
  // arm an allocation failure.
  std::function<void(SaveRequest &, SaveSource &, MemStreams &)> arrange;
  int32_t status;
  int hostCalls;  // convertStart and convertEnd calls, each
  // What stays behind after a failure: a save that stops midway does not remove its partial file.
  std::optional<std::string> file;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

const std::string kHeader = headerText("a_xbm", 3, 3);
// 255 mirrored is still 0xff: without inversion, too, the bits past the width go to the file as
// the host left them.
const std::string kRow0 = "\n 0x05 ,", kRow1 = "\n 0x06 ,", kRow2 = "\n 0xff }; \n";

class SaveFailure : public SaveTest, public testing::WithParamInterface<FailCase> {};

TEST_P(SaveFailure, StopsCleanly) {
  const FailCase &c = GetParam();
  SaveSource source(3, 3, {{160}, {96}, {255}});
  SaveRequest r = request(source);
  c.arrange(r, source, mem);
  EXPECT_EQ(fltSave(&r), c.status);
  EXPECT_EQ(source.startCalls, c.hostCalls);
  EXPECT_EQ(source.endCalls, c.hostCalls);
  EXPECT_EQ(file(), c.file);
  // Holds for each case, also when the close itself reports the failure.
  EXPECT_EQ(mem.openCount(), 0) << "file left open";
}

// The allocations count from 1: the header takes the first and each row one more, so failing the
// third hits the second row. A short write leaves all but the last byte of its text. A bad width
// is found after convertStart but before the open, so no file appears. When the close fails the
// text is complete, and the save still fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailure,
    testing::Values(
        FailCase{"complete", [](auto &, auto &, auto &) {}, FLT_SUCCESS, 1,
                 kHeader + kRow0 + kRow1 + kRow2},
        FailCase{"no_file_name", [](auto &r, auto &, auto &) { r.fileName = nullptr; },
                 FLT_NO_FILE_NAME, 0, std::nullopt},
        FailCase{"depth_8", [](auto &r, auto &, auto &) { r.bitsPerPixel = 8; }, FLT_BAD_DEPTH, 0,
                 std::nullopt},
        FailCase{"start_fails", [](auto &, auto &s, auto &) { s.startAnswer = -1; }, -1, 1,
                 std::nullopt},
        FailCase{"negative_width", [](auto &, auto &s, auto &) { s.prepared.width = -9; },
                 FLT_BAD_BUFFER, 1, std::nullopt},
        FailCase{"open_fails", [](auto &, auto &, auto &m) { m.failCall(0, Fault::OpenFails); },
                 FLT_OPEN_FAILED, 1, std::nullopt},
        FailCase{"seek_fails", [](auto &, auto &, auto &m) { m.failCall(1, Fault::SeekFails); },
                 FLT_SEEK_FAILED, 1, ""},
        FailCase{"header_short", [](auto &, auto &, auto &m) { m.failCall(2, Fault::WriteShort); },
                 FLT_WRITE_FAILED, 1, kHeader.substr(0, kHeader.size() - 1)},
        FailCase{"header_no_buffer", [](auto &, auto &, auto &) { kernFailAllocation(1); },
                 FLT_NO_BUFFER, 1, ""},
        FailCase{"row_fails",
                 [](auto &, auto &s, auto &) {
                   // Row 1 is the second row, so the first is already in the file; the host's own
                   // answer, -20, is passed on as the status.
                   s.failRow = 1;
                   s.rowAnswer = -20;
                 },
                 -20, 1, kHeader + kRow0},
        FailCase{"row_short", [](auto &, auto &, auto &m) { m.failCall(4, Fault::WriteShort); },
                 FLT_WRITE_FAILED, 1, kHeader + kRow0 + kRow1.substr(0, kRow1.size() - 1)},
        FailCase{"row_no_buffer", [](auto &, auto &, auto &) { kernFailAllocation(3); },
                 FLT_NO_BUFFER, 1, kHeader + kRow0},
        FailCase{"close_fails", [](auto &, auto &, auto &m) { m.failCall(6, Fault::CloseFails); },
                 FLT_WRITE_FAILED, 1, kHeader + kRow0 + kRow1 + kRow2}),
    [](const testing::TestParamInfo<FailCase> &p) { return std::string(p.param.label); });

// On real files through the kernel's own streams.
class SaveFileTest : public WriterTest {
 protected:
  // The kernel's settings are in force before the base fixture sets itself up.
  void SetUp() override {
    ctxApplySettings(&kernel);
    WriterTest::SetUp();
  }
  int32_t save(const std::string &path, SaveSource &source) {
    SaveRequest r = saveRequest(path.c_str(), &image, source, &kernel);
    return fltSave(&r);
  }

  HostSettings kernel = kernelSettings();
  ImageDesc image = hostImage();
};

TEST_F(SaveFileTest, ReplacesALongerFileExactly) {
  // The old content is far longer than the new text, so without truncation a tail of x bytes would
  // remain. The identifier comes from old.xbm alone, whatever the directory.
  std::string path = writeTempFile("old.xbm", std::string(5000, 'x'));
  SaveSource source = smallSource();
  ASSERT_EQ(save(path, source), FLT_SUCCESS);
  EXPECT_EQ(readFile(path), headerText("old_xbm", 3, 2) + "\n 0x05 ,\n 0x06 }; \n");
}

// A buffered stream takes every write and learns only when it is closed that
// the device is full: the save must not report success.
TEST_F(SaveFileTest, FullDeviceFailsTheSave) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  SaveSource source = smallSource();
  EXPECT_EQ(save("/dev/full", source), FLT_WRITE_FAILED);
  EXPECT_EQ(source.endCalls, 1);
  // A close that fails must still give up its stream.
  EXPECT_EQ(kernOpenStreams(), 0);
}

// Each allocation of the save fails in turn; each gives the buffer status,
// convertEnd once and no leak, until the save gets through.
TEST_F(SaveFileTest, EveryAllocationFailingInTurn) {
  std::string path = writeTempFile("alloc.xbm", "");
  uint32_t failing = 1;
  for (;; ++failing) {
    // A fresh source for each attempt, so endCalls starts again from zero.
    SaveSource source(3, 3, {{160}, {96}, {255}});
    kernFailAllocation(failing);
    int32_t status = save(path, source);
    // Disarms the failure, because the last attempt succeeds without reaching it and it would
    // otherwise hit a later allocation.
    kernFailAllocation(0);
    EXPECT_EQ(source.endCalls, 1);
    EXPECT_EQ(kernOutstandingBlocks(), blocks) << "allocation " << failing;
    if (status == FLT_SUCCESS) break;
    EXPECT_EQ(status, FLT_NO_BUFFER) << "allocation " << failing;
    // Ends the loop should no attempt ever succeed.
    ASSERT_LT(failing, 100u);
  }
  // The save allocates 1 + 3 = 4 times, so the fifth attempt is the first to meet no failure.
  EXPECT_EQ(failing, 5u) << "the header's buffer and one for each of 3 rows";
}

// A convertStart that answers 1 but leaves one of its three pointers null
// has broken its contract: the save ends with -34 before any file is opened,
// and convertEnd still comes once.
int breachPointer;  // 0 prepared descriptor, 1 row buffer, 2 colour record

// Lets the usual start fill everything and count the call, then clears the chosen pointer. The
// order matters, since start would overwrite a pointer cleared earlier. The choice comes through a
// global because the callback's parameters have no place for it.
int32_t FLT_CALL startLeavingNull(ImageDesc *image, ImageDesc **prepared, int32_t one,
                                  FltValue *hostValue, uint8_t **rowBuffer, int32_t alsoOne,
                                  FltValue hostData1, FltValue hostData2, uint8_t **colorRecord) {
  const int32_t answer = SaveSource::start(image, prepared, one, hostValue, rowBuffer, alsoOne,
                                           hostData1, hostData2, colorRecord);
  if (breachPointer == 0) *prepared = nullptr;
  if (breachPointer == 1) *rowBuffer = nullptr;
  if (breachPointer == 2) *colorRecord = nullptr;
  return answer;
}

TEST_F(SaveTest, StartLeavingAPointerNullIsRefused) {
  for (int pointer : {0, 1, 2}) {
    SCOPED_TRACE("pointer " + std::to_string(pointer));
    SaveSource source = smallSource();
    breachPointer = pointer;
    SaveRequest r = request(source);
    // Replaces the callback that request() has set, so it must follow that call.
    r.convertStart = startLeavingNull;
    mem.log.clear();
    EXPECT_EQ(fltSave(&r), FLT_BAD_BUFFER);
    EXPECT_EQ(source.startCalls, 1);
    EXPECT_EQ(source.endCalls, 1);
    EXPECT_TRUE(source.rowsAsked.empty());
    EXPECT_TRUE(mem.log.empty()) << "no file touched";
  }
}

}  // namespace
}  // namespace xbmtest
