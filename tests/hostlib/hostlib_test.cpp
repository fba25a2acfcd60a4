// The shared host library over the module: the X11 layout byte for byte and
// as a stream, loads and saves of whole images, the memory streams, the
// header scan, and the failures a host must be told about.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "tools/hostlib/xbmhost.h"

namespace {

// Runs whole saves and loads through one table of the module's three entry points, which the
// library's info, load and save calls take as their first argument. Test images start as XBM
// bytes, are mirrored into packed rows, go through save() into a buffer, and the text is compared
// with what x11Text() builds or read back by loadText(). Other tests drive a write stream's
// routines by hand, or put in a sink or row source that records what it is asked. A HostBitmap or
// HostSource here borrows its memory, so the owner must outlive the call.
const HostModule kModule = {fltInfo, fltLoad, fltSave};

// XBM keeps the leftmost pixel in the lowest bit, packed rows keep it in the highest, so 0x05
// becomes 0xa0. Mirroring twice gives the byte back, which is why one function serves both
// directions.
uint8_t mirror(uint8_t b) {
  uint8_t m = 0;
  for (int i = 0; i < 8; i++)
    if (b & (1 << i)) m = static_cast<uint8_t>(m | (0x80 >> i));
  return m;
}

// A packed image whose bytes, as XBM stores them, are `xbm`.
struct Image {
  // The rows lie end to end without padding bytes: height rows of (width + 7) / 8 bytes each.
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rows;
  // The bitmap points into rows, so it goes stale once rows is resized or the Image is gone. A
  // width of 13 gives a stride of 2. The size is what rows really holds, not width times height
  // worked out again.
  HostBitmap bitmap() {
    const uint64_t stride = (static_cast<uint64_t>(width) + 7) / 8;
    return HostBitmap{width, height, HOST_PIXELS_PACKED, rows.data(), stride, rows.size()};
  }
};

// The number of bytes is not checked here: the caller must pass height times (width + 7) / 8 of
// them.
Image fromXbmBytes(int32_t width, int32_t height, const std::vector<uint8_t> &xbm) {
  Image image{width, height, {}};
  for (uint8_t b : xbm) image.rows.push_back(mirror(b));
  return image;
}

// Bytes with every value and no pattern that lines up with a row or a line.
Image patterned(int32_t width, int32_t height) {
  std::vector<uint8_t> xbm(static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height));
  // A fixed seed gives the same image on each run, so expected text and rows can be worked out
  // afresh.
  uint32_t state = 12345;
  // The unsigned product wraps by definition. Bits 16 to 23 are taken because the low bits of such
  // a generator repeat after a short cycle.
  for (uint8_t &b : xbm) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  // The last byte of each row keeps just its used low bits: for width 13 that is 13 & 7 = 5 bits,
  // mask 0xff >> 3 = 0x1f, applied to bytes 1, 3, 5 and so on. With the padding zero, rows and
  // text can be compared whole.
  if (width & 7)  // what lies beyond the width is not the file's
    for (size_t i = (width + 7) / 8 - 1; i < xbm.size(); i += (width + 7) / 8)
      xbm[i] = static_cast<uint8_t>(xbm[i] & (0xff >> (8 - (width & 7))));
  return fromXbmBytes(width, height, xbm);
}

// The X11 layout built from its description, apart from the library's code.
std::string x11Text(const std::string &id, int32_t width, int32_t height, const Image &image,
                    const HostHotSpot &hot) {
  // Width and height go into the define lines alone; the number of items comes from image.rows.
  std::string text = "#define " + id + "_width " + std::to_string(width) + "\n#define " + id +
                     "_height " + std::to_string(height) + "\n";
  if (hot.present)
    text += "#define " + id + "_x_hot " + std::to_string(hot.x) + "\n#define " + id + "_y_hot " +
            std::to_string(hot.y) + "\n";
  text += "static unsigned char " + id + "_bits[] = {";
  for (size_t i = 0; i < image.rows.size(); i++) {
    // Four characters and the terminator fit with room to spare.
    char item[8];
    snprintf(item, sizeof item, "0x%02x", mirror(image.rows[i]));
    // The separator stands before the item, so no comma trails the last one. Item 0 opens the
    // first line, items 12, 24 and so on open a new one, and the rest follow on the same line.
    text += (i == 0 ? "\n   " : i % 12 == 0 ? ",\n   " : ", ") + std::string(item);
  }
  return text + "};\n";
}

// A buffer without data gives an empty string. The size is passed along because nothing here
// relies on a terminator.
std::string textOf(const HostBuffer &buffer) {
  if (!buffer.data) return {};
  return std::string(reinterpret_cast<const char *>(buffer.data), static_cast<size_t>(buffer.size));
}

struct Saved {
  int32_t status;
  std::string text;
};

// The text is taken whatever the status is, so a caller that cares must check both. It has to be
// copied out before the buffer is freed. Without a hot spot argument, present is 0.
Saved save(Image &image, const char *name, int32_t layout, HostHotSpot hot = {0, 0, 0}) {
  HostBuffer buffer{};
  HostSink sink;
  hostSinkBuffer(&sink, &buffer);
  HostSaveOptions options{name, layout, 0, hot};
  HostBitmap bitmap = image.bitmap();
  Saved saved{hostSave(&kModule, &bitmap, &options, &sink), {}};
  saved.text = textOf(buffer);
  hostBufferFree(&buffer);
  return saved;
}

// A null path makes the library read from the bytes. They are borrowed, so the string must stay
// alive and unchanged while the source is in use.
HostSource memorySource(const std::string &text) {
  return HostSource{nullptr, reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// Info and load of the text; the rows packed.
int32_t loadText(const std::string &text, Image &out) {
  // One source serves both calls: info tells how large the rows must be, then load fills them. If
  // info fails, its status is returned and out keeps what it had.
  HostSource source = memorySource(text);
  HostInfo info;
  int32_t status = hostInfo(&kModule, &source, &info);
  if (status != FLT_SUCCESS) return status;
  out.width = info.width;
  out.height = info.height;
  // The 0xAA filling makes a row that the load skips show up as a difference, where zeros could
  // pass for blank pixels.
  out.rows.assign(static_cast<size_t>((info.width + 7) / 8) * info.height, 0xAA);
  HostBitmap bitmap = out.bitmap();
  return hostLoad(&kModule, &source, &bitmap);
}

// Two bytes a row, 16 rows. The second row, 0x08 0x00, sets the single pixel x = 3, y = 1, which
// is the tip the hot spot in the test points to.
const std::vector<uint8_t> kLeftPtr = {
    0x00, 0x00, 0x08, 0x00, 0x18, 0x00, 0x38, 0x00, 0x78, 0x00, 0xf8, 0x00, 0xf8, 0x01, 0xf8, 0x03,
    0xf8, 0x07, 0xf8, 0x00, 0xd8, 0x00, 0x88, 0x01, 0x80, 0x01, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00};

TEST(HostX11Layout, LeftPointerByteForByte) {
  Image image = fromXbmBytes(16, 16, kLeftPtr);
  // As X11's writer lays it out.
  const std::string want =
      xbmtest::readFile(std::string(XBM_FIXTURES) + "/layout/left_ptr_x11.xbm");
  Saved saved = save(image, "left_ptr", HOST_LAYOUT_X11, {1, 3, 1});
  EXPECT_EQ(saved.status, FLT_SUCCESS);
  EXPECT_EQ(saved.text, want);
  // Without a hot spot the two lines are left out; nothing else changes.
  std::string plain = want;
  // Each hot spot line is 25 characters with its newline, so 50 takes out both. This counts on the
  // y line following the x line and on one-digit values.
  plain.erase(plain.find("#define left_ptr_x_hot"), 50);
  EXPECT_EQ(save(image, "left_ptr", HOST_LAYOUT_X11).text, plain);
}

// Sizes around the line of twelve items, odd widths, a row longer than the
// module's staging buffer; names that the module's identifier rule changes.
TEST(HostX11Layout, MatchesTheLayoutForEverySize) {
  // The data comes to 1, 12, 12, 14 and 441 bytes, so both a line that is exactly full and one
  // that spills over occur. Hot spots outside the image, such as -1 and 99999, must be written as
  // given.
  struct Case {
    int32_t width, height;
    // Characters an identifier cannot hold turn into underscores, and a leading digit gets an x in
    // front: 2x.xbm becomes x2x_xbm.
    const char *name, *id;
    HostHotSpot hot;
  } cases[] = {
      {1, 1, "a", "a", {0, 0, 0}},
      {8, 12, "twelve", "twelve", {0, 0, 0}},
      {96, 1, "row", "row", {1, -1, 99999}},
      {13, 7, "arrow-left.xbm", "arrow_left_xbm", {0, 0, 0}},
      {1170, 3, "2x.xbm", "x2x_xbm", {1, 1169, 2}},
  };
  for (const Case &c : cases) {
    Image image = patterned(c.width, c.height);
    Saved saved = save(image, c.name, HOST_LAYOUT_X11, c.hot);
    EXPECT_EQ(saved.status, FLT_SUCCESS) << c.name;
    EXPECT_EQ(saved.text, x11Text(c.id, c.width, c.height, image, c.hot)) << c.name;
    // Matching text shows the layout is right; loading it again shows that the module can read
    // that layout without losing a pixel.
    Image back;
    EXPECT_EQ(loadText(saved.text, back), FLT_SUCCESS) << c.name;
    EXPECT_EQ(back.rows, image.rows) << c.name;
  }
}

// The stream hands the sink pieces no larger than its staging buffer, so a
// large image never stands whole in memory, and the pieces make the text.
TEST(HostX11Layout, StreamsInBoundedPieces) {
  struct Recorder {
    std::string text;
    size_t largest = 0;
    int calls = 0;
  } recorder;
  // The lambda captures nothing, so it converts to a plain function pointer; the recorder travels
  // as the user value. Returning count says that the whole piece was taken.
  HostSink sink{[](FltValue user, const void *bytes, int32_t count) -> int32_t {
                  Recorder &r = *reinterpret_cast<Recorder *>(user);
                  r.text.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
                  r.largest = std::max(r.largest, static_cast<size_t>(count));
                  r.calls++;
                  return count;
                },
                reinterpret_cast<FltValue>(&recorder)};
  Image image = patterned(4096, 64);
  HostSaveOptions options{"big", HOST_LAYOUT_X11, 0, {0, 0, 0}};
  HostBitmap bitmap = image.bitmap();
  ASSERT_EQ(hostSave(&kModule, &bitmap, &options, &sink), FLT_SUCCESS);
  EXPECT_EQ(recorder.text, x11Text("big", 4096, 64, image, {0, 0, 0}));
  EXPECT_LE(recorder.largest, 65536u);
  // The 32768 bytes make 204800 characters of data, more than three pieces of 65536, so a stream
  // that keeps to the limit needs at least four calls.
  EXPECT_GT(recorder.calls, 3);
}

// Text fed straight to a write stream: what the module writes for images of
// no bytes, and text in another layout, which must fail rather than pass.
TEST(HostX11Layout, WriteStreamTakesOnlyTheModulesText) {
  struct Case {
    // The module's text has a blank before the newline of its define lines, and text without it is
    // refused. So are names that differ and an item not in 0x form. Width 8 and height 1 promise
    // one byte, so a second item is one too many; with height 2 a single item falls one short.
    const char *text;
    // Tells just whether some write must fail. The status at the end follows from want: null means
    // that the stream as a whole is refused.
    int32_t status;
    const char *want;
  } cases[] = {
      {"#define e_width 5 \n#define e_height 0 \nstatic unsigned char e_bits[] = { ", FLT_SUCCESS,
       "#define e_width 5\n#define e_height 0\nstatic unsigned char e_bits[] = {};\n"},
      {"#define e_width 0 \n#define e_height 2 \nstatic unsigned char e_bits[] = { \n\n}; \n",
       FLT_SUCCESS, "#define e_width 0\n#define e_height 2\nstatic unsigned char e_bits[] = {};\n"},
      {"#define a_width 8\n#define a_height 1\nstatic unsigned char a_bits[] = {\n 0x01 }; \n",
       HOST_BAD_LAYOUT, nullptr},
      {"#define a_width 8 \n#define b_height 1 \nstatic unsigned char a_bits[] = { \n 0x01 }; \n",
       HOST_BAD_LAYOUT, nullptr},
      {"#define a_width 8 \n#define a_height 1 \nstatic unsigned char a_bits[] = { \n 0x01 , 0x02 "
       "}; \n",
       HOST_BAD_LAYOUT, nullptr},
      {"#define a_width 8 \n#define a_height 2 \nstatic unsigned char a_bits[] = { \n 0x01 ,",
       FLT_SUCCESS, nullptr},  // stops short: the save as a whole fails
      {"#define a_width 8 \n#define a_height 1 \nstatic unsigned char a_bits[] = { \n 1 }; \n",
       HOST_BAD_LAYOUT, nullptr},
  };
  for (const Case &c : cases) {
    HostBuffer buffer{};
    HostSink sink;
    hostSinkBuffer(&sink, &buffer);
    // No module runs in this test, so the open, seek, write and close calls it would make are made
    // by hand, in that order.
    HostWriteStream *stream = hostWriteStreamOpen(&sink, HOST_LAYOUT_X11, nullptr);
    ASSERT_NE(stream, nullptr);
    HostSettings settings;
    hostWriteSettings(&settings, stream);
    FltValue user = settings.writeUserData;
    StreamHandle handle = settings.openRoutine("x", FLT_OPEN_READ_WRITE | FLT_OPEN_CREATE, 128,
                                               settings.openUserData);
    ASSERT_EQ(settings.seekRoutine(handle, 0, FLT_SEEK_SET, user), 0);
    // Byte by byte: where the module's writes split the text is not fixed.
    int32_t failed = 0;
    // Writing goes on after a refusal, so the stream also has to cope with a caller that ignores
    // the answer.
    for (const char *p = c.text; *p; p++)
      if (settings.writeRoutine(handle, p, 1, user) != 1) failed = 1;
    EXPECT_EQ(failed, c.status != FLT_SUCCESS) << c.text;
    settings.closeRoutine(handle, settings.closeUserData);
    // The status passed in is success, so a failure that comes out was found by the stream itself,
    // such as data that stops short.
    const int32_t status = hostWriteStreamEnd(stream, FLT_SUCCESS);
    if (c.want) {
      EXPECT_EQ(status, FLT_SUCCESS) << c.text;
      EXPECT_EQ(textOf(buffer), c.want);
    } else {
      EXPECT_EQ(status, HOST_BAD_LAYOUT) << c.text;
    }
    hostBufferFree(&buffer);
  }
}

TEST(HostSave, ModuleLayoutIsTheModulesOwnText) {
  // Each row is one byte, and in this layout each item gets its own line.
  Image image = fromXbmBytes(3, 2, {0x05, 0x02});
  Saved saved = save(image, "a.xbm", HOST_LAYOUT_MODULE);
  EXPECT_EQ(saved.status, FLT_SUCCESS);
  EXPECT_EQ(saved.text,
            "#define a_xbm_width 3 \n#define a_xbm_height 2 \n"
            "static unsigned char a_xbm_bits[] = { \n 0x05 ,\n 0x02 }; \n");
  // A null name falls back to noname. Searching backwards from position 0 can match just at the
  // start, so this is a test for a prefix.
  EXPECT_EQ(save(image, nullptr, HOST_LAYOUT_MODULE).text.rfind("#define noname_width 3 \n", 0),
            0u);
}

// One byte a pixel in both directions, with a stride wider than the row.
TEST(HostSave, BytePixelsRoundTrip) {
  // Rows are 11 pixels wide but 16 bytes apart, and the filler 7 is nonzero, so a save that read
  // the padding or mistook the stride would set wrong pixels.
  const int32_t width = 11, height = 5, stride = 16;
  std::vector<uint8_t> pixels(stride * height, 7);  // padding must not matter
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) pixels[y * stride + x] = (x * 3 + y) % 4 == 0 ? 200 : 0;
  HostBitmap bitmap{width, height, HOST_PIXELS_BYTES, pixels.data(), stride, pixels.size()};
  HostBuffer buffer{};
  HostSink sink;
  hostSinkBuffer(&sink, &buffer);
  HostSaveOptions options{"p", HOST_LAYOUT_X11, 0, {0, 0, 0}};
  ASSERT_EQ(hostSave(&kModule, &bitmap, &options, &sink), FLT_SUCCESS);
  HostSource source{nullptr, buffer.data, buffer.size};
  // The target has no padding, so its stride differs from the saved one, and the filler 9 is
  // neither of the values a load may leave.
  std::vector<uint8_t> back(width * height, 9);
  HostBitmap loaded{width, height, HOST_PIXELS_BYTES, back.data(), width, back.size()};
  EXPECT_EQ(hostLoad(&kModule, &source, &loaded), FLT_SUCCESS);
  // Any nonzero byte counts as set on the way out and comes back as 1, so 200 returns as 1, not as
  // itself.
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      EXPECT_EQ(back[y * width + x], pixels[y * stride + x] ? 1 : 0) << x << "," << y;
  hostBufferFree(&buffer);
}

TEST(HostSave, InvertWritesTheNegative) {
  // A width of 8 leaves no padding bits, so the negative is simply the complement: 0x0f becomes
  // 0xf0.
  Image image = fromXbmBytes(8, 1, {0x0f});
  HostBuffer buffer{};
  HostSink sink;
  hostSinkBuffer(&sink, &buffer);
  HostSaveOptions options{"n", HOST_LAYOUT_X11, 1, {0, 0, 0}};
  HostBitmap bitmap = image.bitmap();
  ASSERT_EQ(hostSave(&kModule, &bitmap, &options, &sink), FLT_SUCCESS);
  EXPECT_NE(textOf(buffer).find("{\n   0xf0};"), std::string::npos);
  hostBufferFree(&buffer);
}

TEST(HostSave, FailuresOfTheDestinationAreReported) {
  Image image = patterned(200, 300);  // more text than one staging buffer
  HostBitmap bitmap = image.bitmap();
  HostSaveOptions options{"f", HOST_LAYOUT_X11, 0, {0, 0, 0}};
  for (int32_t layout : {HOST_LAYOUT_MODULE, HOST_LAYOUT_X11}) {
    options.layout = layout;
    // This device accepts an open but fails each write with ENOSPC, a full disk without having to
    // fill one.
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    HostSink sink;
    hostSinkFd(&sink, fd);
    EXPECT_EQ(hostSave(&kModule, &bitmap, &options, &sink), HOST_SINK_FAILED);
    // The cause must still be in errno when the save returns, so it is checked before close, which
    // may change it.
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  // Arguments wrong before anything is written.
  HostSink never{[](FltValue, const void *, int32_t) -> int32_t {
                   ADD_FAILURE() << "written";
                   return -1;
                 },
                 0};
  // A hot spot is refused with the module's own layout; the X11 layout is the one that takes it.
  HostSaveOptions hotInModule{"f", HOST_LAYOUT_MODULE, 0, {1, 1, 1}};
  EXPECT_EQ(hostSave(&kModule, &bitmap, &hotInModule, &never), HOST_BAD_ARGUMENT);
  HostSaveOptions badLayout{"f", 7, 0, {0, 0, 0}};
  EXPECT_EQ(hostSave(&kModule, &bitmap, &badLayout, &never), HOST_BAD_ARGUMENT);
  // The image needs 25 * 300 = 7500 bytes and is said to have 7499. options still holds the X11
  // layout from the last turn of the loop, so the size is the sole thing wrong.
  HostBitmap small = bitmap;
  small.size -= 1;
  EXPECT_EQ(hostSave(&kModule, &small, &options, &never), HOST_BUFFER_TOO_SMALL);
}

// Rows handed over one at a time give the text a held bitmap gives, and a
// routine's refusal ends the save with its answer.
TEST(HostSave, RowsByRoutineMatchTheHeldBitmap) {
  Image image = patterned(21, 9);
  struct Feed {
    Image *image;
    int32_t stopAt;
    std::vector<int32_t> asked;
  };
  HostRowRoutine next = [](FltValue user, int32_t rowIndex, uint8_t *row) -> int32_t {
    Feed &feed = *reinterpret_cast<Feed *>(user);
    // The row is noted before the refusal is decided, so asked also holds the row that was turned
    // down.
    feed.asked.push_back(rowIndex);
    if (rowIndex == feed.stopAt) return -77;
    const size_t bytes = (static_cast<size_t>(feed.image->width) + 7) / 8;
    memcpy(row, feed.image->rows.data() + bytes * static_cast<size_t>(rowIndex), bytes);
    return 1;
  };
  // Through a write stream into a buffer: the status of the whole save.
  auto saveByRoutine = [&](int32_t layout, Feed &feed, std::string &text) {
    HostBuffer buffer{};
    HostSink sink;
    hostSinkBuffer(&sink, &buffer);
    HostWriteStream *stream = hostWriteStreamOpen(&sink, layout, nullptr);
    HostSettings settings;
    hostWriteSettings(&settings, stream);
    HostRows rows{image.width, image.height, next, reinterpret_cast<FltValue>(&feed)};
    // The save runs first, as the argument, and its status is handed to the end of the stream,
    // which must pass a failure such as -77 on unchanged.
    const int32_t status =
        hostWriteStreamEnd(stream, hostSaveRows(&kModule, &rows, "r", 0, &settings));
    text = textOf(buffer);
    hostBufferFree(&buffer);
    return status;
  };
  for (int32_t layout : {HOST_LAYOUT_MODULE, HOST_LAYOUT_X11}) {
    // No row has index -1, so this feed runs to the end; the rows must be asked for once each,
    // from the top down.
    Feed all{&image, -1, {}};
    std::string text;
    EXPECT_EQ(saveByRoutine(layout, all, text), FLT_SUCCESS);
    EXPECT_EQ(text, save(image, "r", layout).text);
    EXPECT_EQ(all.asked, std::vector<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    Feed stopped{&image, 4, {}};
    EXPECT_EQ(saveByRoutine(layout, stopped, text), -77);
    // Nothing may be asked for after the refused row.
    EXPECT_EQ(stopped.asked.back(), 4);
  }
  HostRows none{image.width, image.height, nullptr, 0};
  HostSettings settings;
  hostFillSettings(&settings, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(hostSaveRows(&kModule, &none, "r", 0, &settings), HOST_BAD_ARGUMENT);
}

TEST(HostLoad, FailuresCarryTheModulesStatus) {
  Image image;
  // Text that is no XBM at all and a header with an unsupported element type carry different
  // statuses, and both must reach the host as they are.
  EXPECT_EQ(loadText("P1\n1 1\n0\n", image), FLT_BAD_TEXT);
  EXPECT_EQ(loadText("#define a_width 8\n#define a_height 2\nstatic int a_bits[] = {0x01,0x02};\n",
                     image),
            FLT_NOT_XBM);
  // The header is whole, the data is not: info answers, the load fails.
  const std::string truncated =
      "#define a_width 8\n#define a_height 3\nstatic char a_bits[] = {0x01,0x02,";
  EXPECT_EQ(loadText(truncated, image), FLT_BAD_TEXT);

  HostSource missing{"/nonexistent/x.xbm", nullptr, 0};
  HostInfo info;
  EXPECT_EQ(hostInfo(&kModule, &missing, &info), FLT_OPEN_FAILED);
  EXPECT_EQ(errno, ENOENT);
  std::vector<uint8_t> rows(2);
  HostBitmap bitmap{8, 2, HOST_PIXELS_PACKED, rows.data(), 1, rows.size()};
  EXPECT_EQ(hostLoad(&kModule, &missing, &bitmap), FLT_OPEN_FAILED);
  EXPECT_EQ(errno, ENOENT);

  // The buffer is checked against the image before the module is called.
  HostSource source = memorySource(truncated);
  // Two rows at a stride of 1 need two bytes.
  bitmap.size = 1;
  EXPECT_EQ(hostLoad(&kModule, &source, &bitmap), HOST_BUFFER_TOO_SMALL);
  // Stride times height does not fit in 64 bits, and the wrapped product would be below the size
  // given. The check must notice the overflow rather than compare the wrapped value.
  HostBitmap huge{8, INT32_MAX, HOST_PIXELS_PACKED, rows.data(), UINT64_MAX / 2, UINT64_MAX};
  EXPECT_EQ(hostLoad(&kModule, &source, &huge), HOST_BUFFER_TOO_SMALL);
  HostBitmap zero{0, 2, HOST_PIXELS_PACKED, rows.data(), 1, 2};
  EXPECT_EQ(hostLoad(&kModule, &source, &zero), HOST_BAD_ARGUMENT);
  // 2^31 is one more than a signed 32-bit count can hold. Just two bytes stand behind the pointer,
  // so the refusal must come from the size alone.
  HostSource tooLarge{nullptr, rows.data(), uint64_t(1) << 31};
  EXPECT_EQ(hostInfo(&kModule, &tooLarge, &info), HOST_TOO_LARGE);
  EXPECT_STREQ(hostStatusName(HOST_TOO_LARGE), "HOST_TOO_LARGE");
  EXPECT_STREQ(hostStatusName(FLT_NOT_XBM), "FLT_NOT_XBM");
  EXPECT_STREQ(hostStatusName(-77), "HOST_UNKNOWN");
}

// A path goes through the kernel's streams and gives what the bytes give.
TEST(HostLoad, PathAndBytesAgree) {
  Image image = patterned(37, 9);
  Saved saved = save(image, "p", HOST_LAYOUT_MODULE);
  // mkstemp writes the final name into this array, so it cannot be a string literal.
  char path[] = "/tmp/hostlib-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, saved.text.data(), saved.text.size()),
            static_cast<ssize_t>(saved.text.size()));
  close(fd);
  HostSource source{path, nullptr, 0};
  HostInfo info;
  ASSERT_EQ(hostInfo(&kModule, &source, &info), FLT_SUCCESS);
  EXPECT_EQ(info.width, 37);
  EXPECT_EQ(info.height, 9);
  EXPECT_EQ(info.bitsPerPixel, 1);
  // Info counts rows padded to four bytes: 37 pixels take 5 bytes, rounded up to 8. The host's own
  // rows below stay at 5 bytes, 45 in all.
  EXPECT_EQ(info.imageSize, 8u * 9u);
  Image back{37, 9, std::vector<uint8_t>(image.rows.size())};
  HostBitmap bitmap = back.bitmap();
  EXPECT_EQ(hostLoad(&kModule, &source, &bitmap), FLT_SUCCESS);
  EXPECT_EQ(back.rows, image.rows);
  // Info and the header scan on one opening, from the path and from the bytes.
  HostSource bytes = memorySource(saved.text);
  for (const HostSource *from : {&source, &bytes}) {
    HostHeader header;
    HostInfo both;
    EXPECT_EQ(hostInfoHeader(&kModule, from, &both, &header), FLT_SUCCESS);
    // The whole record is compared, so path and bytes must agree in each field.
    EXPECT_EQ(memcmp(&both, &info, sizeof info), 0);
    EXPECT_EQ(header.found, 1);
    EXPECT_STREQ(header.identifier, "p");
    EXPECT_EQ(hostScanSource(from, &header), FLT_SUCCESS);
    EXPECT_STREQ(header.identifier, "p");
  }
  unlink(path);
}

TEST(HostScan, FindsIdentifierAndHotSpotByTheModulesRules) {
  struct Case {
    const char *name, *text;
    int32_t found;
    // An empty identifier goes with a header that was not found. The hot spot counts only if both
    // coordinates are there; 0x10 is read as 16 and -2 keeps its sign.
    const char *identifier;
    HostHotSpot hot;
  } cases[] = {
      {"cursor",
       "#define c_width 16\n#define c_height 16\n#define c_x_hot 3\n#define c_y_hot 1\n"
       "static char c_bits[] = {",
       1,
       "c",
       {1, 3, 1}},
      {"one coordinate is none",
       "#define c_width 1\n#define c_height 1\n#define c_x_hot 3\nstatic char c_bits[] = {",
       1,
       "c",
       {0, 0, 0}},
      {"values as they stand, in any base",
       "/* a comment */\r\n#define my_pic_width 4\r\n#define my_pic_height 4\r\n"
       "#define my_pic_x_hot 0x10\r\n#define\tmy_pic_y_hot -2\r\nstatic short my_pic_bits[] = {",
       1,
       "my_pic",
       {1, 16, -2}},
      {"the first define fixes the name",
       "#define VERSION_MAJOR 1\n#define a_width 1\n#define a_height 1\nstatic char a_bits[] = {",
       0,
       "",
       {0, 0, 0}},
      {"defines after the bits line do not count",
       "#define c_width 1\n#define c_height 1\nstatic char c_bits[] = {\n#define c_x_hot 1\n"
       "#define c_y_hot 1\n",
       1,
       "c",
       {0, 0, 0}},
      {"no header", "hello\n", 0, "", {0, 0, 0}},
  };
  for (const Case &c : cases) {
    HostHeader whole;
    ASSERT_EQ(hostScanText(c.text, strlen(c.text), &whole), FLT_SUCCESS);
    EXPECT_EQ(whole.found, c.found) << c.name;
    EXPECT_STREQ(whole.identifier, c.identifier) << c.name;
    EXPECT_EQ(whole.hotSpot.present, c.hot.present) << c.name;
    EXPECT_EQ(whole.hotSpot.x, c.hot.x) << c.name;
    EXPECT_EQ(whole.hotSpot.y, c.hot.y) << c.name;
    // Fed a byte at a time, as a stream's pieces come, the answer is the same.
    HostScan *scan = hostScanOpen();
    // Single bytes split each word and number across calls, so the scan has to carry its state
    // from one piece to the next.
    for (const char *p = c.text; *p; p++) hostScanFeed(scan, p, 1);
    HostHeader pieces;
    hostScanEnd(scan, &pieces);
    // Comparing whole records also covers the bytes behind the identifier's terminator, so these
    // must not depend on how the text was cut.
    EXPECT_EQ(memcmp(&pieces, &whole, sizeof whole), 0) << c.name;
  }
}

// Mutated texts of both kinds, fed in pieces of every size: the scan and the
// re-layout answer or refuse, and never read or write outside their records
// (the sanitizer builds watch that).
TEST(HostHostile, MutatedTextIsAnsweredOrRefused) {
  Image image = patterned(21, 4);
  const std::string module = save(image, "m", HOST_LAYOUT_MODULE).text;
  const std::string header =
      "#define c_width 3\n#define c_x_hot 1\n#define c_y_hot 2\nstatic char c_bits[] = {";
  uint32_t state = 99;
  auto next = [&state](uint32_t below) {
    state = state * 1103515245u + 12345u;
    // The low eight bits are dropped, as they vary least. below must not be zero.
    return (state >> 8) % below;
  };
  const char kBytes[] = "0x_{},; \n\r#define\xff";
  for (int round = 0; round < 3000; round++) {
    std::string text = round % 2 ? module : header;
    for (uint32_t m = next(4) + 1; m > 0; m--) {
      // The text cannot run empty here: four changes remove at most 28 characters, and both
      // starting texts are longer.
      const size_t at = next(static_cast<uint32_t>(text.size()));
      switch (next(3)) {
        case 0: text[at] = kBytes[next(sizeof kBytes - 1)]; break;
        case 1: text.erase(at, next(8)); break;
        // A run of up to 299 equal bytes stretches names, numbers and blanks far beyond their
        // usual length.
        default: text.insert(at, std::string(next(300), kBytes[next(sizeof kBytes - 1)]));
      }
    }
    const int32_t piece = static_cast<int32_t>(next(40) + 1);
    HostScan *scan = hostScanOpen();
    for (size_t at = 0; at < text.size(); at += piece)
      hostScanFeed(scan, text.data() + at,
                   static_cast<int32_t>(std::min<size_t>(piece, text.size() - at)));
    HostHeader found;
    hostScanEnd(scan, &found);
    // However long the name has grown, its terminator must lie inside the array.
    EXPECT_LT(strlen(found.identifier), sizeof found.identifier);

    HostBuffer buffer{};
    HostSink sink;
    hostSinkBuffer(&sink, &buffer);
    HostWriteStream *stream = hostWriteStreamOpen(&sink, HOST_LAYOUT_X11, nullptr);
    HostSettings settings;
    hostWriteSettings(&settings, stream);
    StreamHandle handle =
        settings.openRoutine("x", FLT_OPEN_READ_WRITE, 128, settings.openUserData);
    // The answers of the writes are not looked at; a refusal has to show in the status at the end.
    for (size_t at = 0; at < text.size(); at += piece)
      settings.writeRoutine(handle, text.data() + at,
                            static_cast<int32_t>(std::min<size_t>(piece, text.size() - at)),
                            settings.writeUserData);
    settings.closeRoutine(handle, settings.closeUserData);
    const int32_t status = hostWriteStreamEnd(stream, FLT_SUCCESS);
    EXPECT_TRUE(status == FLT_SUCCESS || status == HOST_BAD_LAYOUT) << status;
    // Whatever passes is text the module reads back in full.
    if (status == FLT_SUCCESS && round % 2) {
      Image back;
      EXPECT_EQ(loadText(textOf(buffer), back), FLT_SUCCESS) << textOf(buffer);
    }
    hostBufferFree(&buffer);
  }
}

// Loads from memory on several threads at once, each with its own streams.
TEST(HostThreaded, LoadsFromMemoryInParallel) {
  Image image = patterned(300, 40);
  const std::string text = save(image, "t", HOST_LAYOUT_MODULE).text;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed.
  std::vector<int> good(8, 0);
  // The index is captured by value because the loop changes it; the rest is shared by reference
  // and stays alive until the joins below.
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; i++) {
        Image back;
        if (loadText(text, back) == FLT_SUCCESS && back.rows == image.rows) good[t]++;
      }
    });
  // The counts may be read only after all threads have ended.
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(good[t], 20) << t;
}

}  // namespace
