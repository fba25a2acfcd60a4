// Arbitrary bytes as a file: fltInfo on a host-opened stream, then fltLoad
// into an image of the size it reported. Every row must arrive once, in
// order, with the flags its index calls for, and nothing may be left open or
// allocated afterwards. The rows are then decoded again directly with every
// way the row decoder can read its texts (the general field loop, the scalar
// item pass and each vector unit the processor has): statuses, rows and the
// stream calls made, argument for argument, must be the general loop's.
#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/io.h"
#include "filter/xbmfilter.h"
#include "fuzz_check.h"
#include "imgkernel/imgkernel.h"
#include "support/harness.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"
#include "xbm/rows.h"

namespace xbmfuzz {

namespace {

bool sameCall(const xbmtest::StreamCall &a, const xbmtest::StreamCall &b) {
  return a.op == b.op && a.handle == b.handle && a.a == b.a && a.b == b.b && a.result == b.result;
}

// What one unit did with the rows: each row's status and bytes, and the calls.
struct Decoded {
  std::vector<int32_t> statuses;
  std::vector<uint8_t> rows;
  std::vector<xbmtest::StreamCall> calls;
};

// On the thread's context, which goes back to the target's streams after.
Decoded decodeWith(const std::string &file, int32_t width, int32_t height, XbmUnit unit,
                   HostSettings *back) {
  xbmtest::MemStreams streams;
  streams.files["in.xbm"] = file;
  ctxApplySettings(&streams.settings);
  Decoded d;
  const StreamHandle handle = streams.openForHost("in.xbm");
  XbmHeader header;
  if (xbmReadHeader(handle, &header) != FLT_SUCCESS ||
      ioSeek(handle, header.dataOffset, FLT_SEEK_SET) < 0) {
    ctxApplySettings(back);
    return d;
  }
  const uint32_t rowBytes = static_cast<uint32_t>(xbmRowBytes(width));
  std::vector<uint8_t> row(rowBytes ? rowBytes : 1);
  XbmUnit kept = unit;  // as the load driver keeps it from row to row
  for (int32_t index = 0; index < height; ++index) {
    std::memset(row.data(), 0xA5, row.size());  // a byte the decoder leaves shows
    const int32_t status =
        xbmDecodeRowWith(handle, &header, row.data(), rowBytes, header.charElements, &kept);
    d.statuses.push_back(status);
    d.rows.insert(d.rows.end(), row.begin(), row.begin() + rowBytes);
    if (status != FLT_SUCCESS) break;
  }
  d.calls = streams.log;
  ctxApplySettings(back);
  return d;
}

// Keeps one load cheap: rows of at most this many pixels, and at most this
// many pixels in all (a row always gets through).
constexpr int32_t kMaxWidth = 1 << 16;
constexpr int64_t kMaxPixels = 1 << 22;

struct RowCheck {
  const ImageDesc *image = nullptr;
  int32_t next = 0;
  int32_t height = 0;
  size_t rowBytes = 0;
  std::vector<uint8_t> last;
};

int32_t FLT_CALL onRow(FltValue callbackData, ImageDesc *image, const uint8_t *row, uint32_t flags,
                       int32_t rowIndex, int32_t rowCount, FltValue hostValue) {
  RowCheck *c = reinterpret_cast<RowCheck *>(callbackData);
  FUZZ_CHECK(image == c->image);
  FUZZ_CHECK(hostValue == 0x5eed);
  FUZZ_CHECK(rowCount == 1);
  FUZZ_CHECK(rowIndex == c->next);
  uint32_t want = FLT_ROW_ALWAYS;
  if (rowIndex == 0) want |= FLT_ROW_FIRST;
  if (rowIndex == c->height - 1) want |= FLT_ROW_LAST;
  FUZZ_CHECK(flags == want);
  // Touch every byte the row must hold, so that a short buffer shows.
  c->last.assign(row, row + c->rowBytes);
  ++c->next;
  return 1;
}

// The probe's rule, told the plain way: the first 1024 bytes (up to a zero
// byte) open with the token 999, or with 0 and then SECTION, in any case.
bool looksLikeDxf(const std::string &file) {
  std::string text = file.substr(0, 1024);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  std::vector<std::string> tokens;
  size_t at = 0;
  while (tokens.size() < 2) {
    at = text.find_first_not_of(" \t\n\r", at);
    if (at == std::string::npos) break;
    size_t end = text.find_first_of(" \t\n\r", at);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(at, end - at);
    for (char &ch : token) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    tokens.push_back(token);
    at = end;
  }
  if (tokens.empty()) return false;
  return tokens[0] == "999" || (tokens[0] == "0" && tokens.size() > 1 && tokens[1] == "SECTION");
}

}  // namespace

int infoLoad(const uint8_t *data, size_t size) {
  xbmtest::MemStreams streams;
  streams.logging = false;
  makeContext(&streams.settings);
  const int32_t blocks = kernOutstandingBlocks();
  const std::string &file = streams.files["in.xbm"] =
      std::string(reinterpret_cast<const char *>(data), size);

  FileInfo info;
  std::memset(&info, 0xA5, sizeof info);
  const FileInfo untouched = info;
  InfoRequest infoRequest{};
  infoRequest.handle = streams.openForHost("in.xbm");
  infoRequest.info = &info;
  infoRequest.settings = &streams.settings;
  const int32_t infoStatus = fltInfo(&infoRequest);
  FUZZ_CHECK(infoStatus == FLT_SUCCESS || infoStatus == FLT_NOT_XBM || infoStatus == FLT_BAD_TEXT);
  FUZZ_CHECK(streams.position(infoRequest.handle) >= 0);  // the host's stream stays open
  FUZZ_CHECK(kernOutstandingBlocks() == blocks);
  const bool dxf = looksLikeDxf(file);
  if (dxf) FUZZ_CHECK(infoStatus == FLT_NOT_XBM && streams.position(infoRequest.handle) == 0);

  if (infoStatus == FLT_SUCCESS) {
    FUZZ_CHECK(info.format == FLT_FORMAT_XBM && info.bitsPerPixel == 1);
    FUZZ_CHECK(info.infoCode1 == 1 && info.infoCode2 == 0);
    FUZZ_CHECK(info.width != 0 && info.height != 0);
    const uint32_t stride = ((static_cast<uint32_t>(info.width) + 31) / 8) & ~3u;
    FUZZ_CHECK(info.imageSize == stride * static_cast<uint32_t>(info.height));
    FUZZ_CHECK(info.hostHandle == untouched.hostHandle && info.hostFlags == untouched.hostFlags &&
               info.hostPlanes == untouched.hostPlanes &&
               info.hostCompression == untouched.hostCompression &&
               std::memcmp(info.hostReserved, untouched.hostReserved, sizeof info.hostReserved) ==
                   0);
  } else {
    FUZZ_CHECK(std::memcmp(&info, &untouched, sizeof info) == 0);
  }

  // Without the probe's refusal, the load parses the same header: the info's
  // failure is the load's, whatever the image.
  ImageDesc image{};
  image.width = 8;
  image.height = 1;
  image.orientation = 77;
  if (infoStatus == FLT_SUCCESS) {
    if (info.width > kMaxWidth) return 0;
    image.width = info.width;
    const int64_t cap = kMaxPixels / (info.width > 0 ? info.width : 1);
    image.height = info.height < cap ? info.height : static_cast<int32_t>(cap > 1 ? cap : 1);
  }
  RowCheck rows;
  rows.image = &image;
  rows.height = image.height;
  rows.rowBytes = image.width > 0 ? (static_cast<size_t>(image.width) + 7) / 8 : 0;
  LoadRequest load{};
  load.fileName = "in.xbm";
  load.image = &image;
  load.rowCallback = onRow;
  load.callbackData = reinterpret_cast<FltValue>(&rows);
  load.hostValue = 0x5eed;
  load.settings = &streams.settings;
  const int32_t status = fltLoad(&load);

  FUZZ_CHECK(streams.openCount() == 1);  // the load closed its own stream
  FUZZ_CHECK(kernOutstandingBlocks() == blocks);
  if (infoStatus != FLT_SUCCESS && !dxf) FUZZ_CHECK(status == infoStatus);
  if (infoStatus == FLT_SUCCESS) {
    FUZZ_CHECK(status == FLT_SUCCESS || status == FLT_BAD_TEXT ||
               (status == FLT_NO_MEMORY && image.width < -7));
    FUZZ_CHECK(image.orientation == 1 && image.descCode1 == 2 && image.descCode2 == 2);
    FUZZ_CHECK(image.colorCount == 2 && image.colorTable[0][0] == 255 &&
               image.colorTable[1][0] == 0);
    const int32_t wanted = image.height > 0 ? image.height : 0;
    if (status == FLT_SUCCESS)
      FUZZ_CHECK(rows.next == wanted);
    else
      FUZZ_CHECK(rows.next < wanted || rows.next == 0);

    if (image.width >= 0) {
      const Decoded general =
          decodeWith(file, image.width, image.height, XBM_UNIT_GENERAL, &streams.settings);
      for (XbmUnit unit = XBM_UNIT_GENERAL + 1; unit <= xbmWidestUnit(); ++unit) {
        const Decoded vector = decodeWith(file, image.width, image.height, unit, &streams.settings);
        FUZZ_CHECK(vector.statuses == general.statuses);
        FUZZ_CHECK(vector.rows == general.rows);
        FUZZ_CHECK(vector.calls.size() == general.calls.size());
        for (size_t i = 0; i < vector.calls.size() && i < general.calls.size(); ++i)
          FUZZ_CHECK(sameCall(vector.calls[i], general.calls[i]));
      }
    }
  }
  return 0;
}

}  // namespace xbmfuzz
