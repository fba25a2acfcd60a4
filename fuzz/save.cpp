// fltSave of a fuzzed image (size, orientation, colour byte, rows, file
// name) into memory streams of which one call may fail. A save that reports
// success must load back to the same pixels; one that fails must say why.
// Either way convertEnd runs once and nothing stays open or allocated.
#include <string>
#include <vector>

#include "filter/xbmfilter.h"
#include "fuzz_check.h"
#include "imgkernel/imgkernel.h"
#include "support/harness.h"

namespace xbmfuzz {

namespace {

using xbmtest::Fault;
using xbmtest::StreamOp;

// File names and the identifiers they give: separators, blanks and periods,
// bytes the identifier cannot hold, a name longer than it may be, and words
// and signs the reader looks for in a line. Every one must read back.
const std::vector<std::string> &names() {
  static const std::vector<std::string> table = {"out.xbm",
                                                 "D:\\pics\\my file.old.xbm",
                                                 "dir/sub/a b.c",
                                                 "",
                                                 std::string(300, 'n'),
                                                 "\xe9t\xe9\x01.xbm",
                                                 "trail/",
                                                 "_bits",
                                                 "a_width.xbm",
                                                 "short.xbm",
                                                 "{.xbm",
                                                 "#define",
                                                 "a{b}.c , 0x1,",
                                                 "a{,1.xbm"};
  return table;
}

struct Host {
  ImageDesc prepared{};
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> buffer;
  uint8_t colorRecord[11] = {};
  int starts = 0, ends = 0;
  int32_t nextRow = 0, step = 1;
  bool orderKept = true;
};

int32_t FLT_CALL start(ImageDesc *, ImageDesc **prepared, int32_t, FltValue *, uint8_t **rowBuffer,
                       int32_t, FltValue hostData1, FltValue, uint8_t **colorRecord) {
  Host *h = reinterpret_cast<Host *>(hostData1);
  ++h->starts;
  *prepared = &h->prepared;
  *rowBuffer = h->buffer.data();
  *colorRecord = h->colorRecord;
  return 1;
}

int32_t FLT_CALL row(ImageDesc *, ImageDesc *, uint8_t *rowBuffer, int32_t rowIndex, int32_t,
                     FltValue, FltValue hostData1, FltValue, uint8_t *) {
  Host *h = reinterpret_cast<Host *>(hostData1);
  FUZZ_CHECK(rowIndex >= 0 && static_cast<size_t>(rowIndex) < h->rows.size());
  if (rowIndex != h->nextRow) h->orderKept = false;
  h->nextRow += h->step;
  if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= h->rows.size()) return -99;
  std::copy(h->rows[rowIndex].begin(), h->rows[rowIndex].end(), rowBuffer);
  return 1;
}

Host *endHost = nullptr;  // convertEnd carries no host data

int32_t FLT_CALL end(ImageDesc *, ImageDesc **, FltValue *, uint8_t **, uint8_t **) {
  ++endHost->ends;
  return 1;
}

struct LoadBack {
  std::vector<std::vector<uint8_t>> rows;
  size_t rowBytes = 0;
};

int32_t FLT_CALL collect(FltValue callbackData, ImageDesc *, const uint8_t *row, uint32_t, int32_t,
                         int32_t, FltValue) {
  LoadBack *l = reinterpret_cast<LoadBack *>(callbackData);
  l->rows.emplace_back(row, row + l->rowBytes);
  return 1;
}

}  // namespace

int save(const uint8_t *data, size_t size) {
  Params p{data, size};
  const uint8_t orientation = p.byte() % 10;
  const bool columns = orientation >= 5 && orientation <= 8;
  // Widths around the writer's 146-item portions; a column image stays small,
  // since it has as many rows as it is wide.
  const int32_t width = columns ? p.byte() % 72 - 8 : p.word() % 1400 - 8;
  const int32_t height = p.byte() % 12 - 1;
  const uint8_t colorByte = p.byte();
  const uint8_t faultKind = p.byte() % 6;
  const size_t faultAt = p.byte();
  const std::string &fileName = names()[p.byte() % names().size()];

  Host host;
  host.prepared.width = width;
  host.prepared.height = height;
  host.prepared.orientation = orientation;
  host.colorRecord[10] = colorByte;
  const int32_t count = columns ? width : height;
  const size_t rowBytes = width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 0;
  host.rows.resize(count > 0 ? static_cast<size_t>(count) : 0);
  size_t at = 0;
  for (auto &r : host.rows) {
    r.resize(rowBytes);
    for (uint8_t &b : r) b = p.size ? p.data[at++ % p.size] : static_cast<uint8_t>(at++);
  }
  host.buffer.assign(rowBytes + 1, 0);
  host.step = orientation == 1 ? 1 : -1;
  host.nextRow = orientation == 1 ? 0 : count - 1;
  endHost = &host;

  ImageDesc image{};
  image.width = width;
  image.height = height;
  image.orientation = orientation;

  xbmtest::MemStreams streams;
  makeContext(&streams.settings);
  const int32_t blocks = kernOutstandingBlocks();
  static const Fault kinds[] = {Fault::None,       Fault::OpenFails,  Fault::SeekFails,
                                Fault::WriteShort, Fault::CloseFails, Fault::None};
  const Fault fault = kinds[faultKind];
  if (fault != Fault::None) streams.failCall(faultAt, fault);

  SaveRequest request{};
  request.fileName = fileName.c_str();
  request.image = &image;
  request.bitsPerPixel = 1;
  request.convertStart = start;
  request.convertRow = row;
  request.convertEnd = end;
  request.hostData1 = reinterpret_cast<FltValue>(&host);
  request.settings = &streams.settings;
  const int32_t status = fltSave(&request);

  FUZZ_CHECK(host.starts == 1 && host.ends == 1);
  FUZZ_CHECK(streams.openCount() == 0);
  FUZZ_CHECK(kernOutstandingBlocks() == blocks);
  FUZZ_CHECK(host.orderKept);

  // Which status the injected fault calls for, if it met a call of its kind.
  int32_t want = width < 0 ? FLT_BAD_BUFFER : FLT_SUCCESS;
  if (fault != Fault::None && faultAt < streams.log.size()) {
    const StreamOp op = streams.log[faultAt].op;
    if (fault == Fault::OpenFails && op == StreamOp::Open) want = FLT_OPEN_FAILED;
    if (fault == Fault::SeekFails && op == StreamOp::Seek) want = FLT_SEEK_FAILED;
    if (fault == Fault::WriteShort && op == StreamOp::Write) want = FLT_WRITE_FAILED;
    if (fault == Fault::CloseFails && op == StreamOp::Close) want = FLT_WRITE_FAILED;
  }
  FUZZ_CHECK(status == want);
  if (status != FLT_SUCCESS) return 0;

  // Load the file back through the same streams.
  ImageDesc back{};
  back.width = width;
  back.height = count > 0 ? count : 0;
  LoadBack loaded;
  loaded.rowBytes = rowBytes;
  LoadRequest load{};
  load.fileName = fileName.c_str();
  load.image = &back;
  load.rowCallback = collect;
  load.callbackData = reinterpret_cast<FltValue>(&loaded);
  load.settings = &streams.settings;
  streams.failCall(SIZE_MAX, Fault::None);
  const int32_t loadStatus = fltLoad(&load);
  FUZZ_CHECK(kernOutstandingBlocks() == blocks);
  if (width == 0 || height == 0) {  // the header then lacks a size the reader needs
    FUZZ_CHECK(loadStatus == FLT_NOT_XBM || loadStatus == FLT_BAD_TEXT);
    return 0;
  }
  FUZZ_CHECK(loadStatus == FLT_SUCCESS);
  FUZZ_CHECK(loaded.rows.size() == host.rows.size());
  if (loadStatus != FLT_SUCCESS || loaded.rows.size() != host.rows.size()) return 0;

  // File row r is host row r top-down, or host row count - 1 - r bottom-up;
  // a colour byte below 127 complements every pixel. Bits past the width
  // are the writer's business.
  const uint8_t flip = colorByte < 127 ? 0xFF : 0;
  const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
  for (size_t r = 0; r < loaded.rows.size(); ++r) {
    const auto &wantRow = host.rows[orientation == 1 ? r : loaded.rows.size() - 1 - r];
    for (size_t b = 0; b < rowBytes; ++b) {
      const uint8_t mask = b + 1 == rowBytes ? tailMask : 0xFF;
      FUZZ_CHECK(((loaded.rows[r][b] ^ wantRow[b] ^ flip) & mask) == 0);
    }
  }
  return 0;
}

}  // namespace xbmfuzz
