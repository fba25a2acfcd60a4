// xbmReadLine, call after call over one stream, against a plain model of its
// rule: a chunk of size - 1 bytes, printable text up to the first line end
// after content, or up to the last comma of a full chunk without one; the
// stream then stands right after the line end, one past a short read, or
// right after that comma. The row decoder's texts, read in one pass with
// each unit the processor has, must follow the same model.
#include <cstring>
#include <string>

#include "context/context.h"
#include "fuzz_check.h"
#include "support/harness.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"
#include "xbm/reader/text.h"

namespace xbmfuzz {

namespace {

struct Expected {
  int32_t status;
  std::string text;
  int32_t consumed;  // on success
  int64_t position;  // where the stream stands afterwards
};

Expected model(const std::string &file, int64_t start, int32_t size) {
  const int64_t room = size - 1;
  const int64_t left = static_cast<int64_t>(file.size()) - start;
  const int64_t avail = left < 0 ? 0 : left < room ? left : room;
  if (avail == 0) return {FLT_BAD_TEXT, "", 0, start};
  std::string text;
  bool content = false;
  for (int64_t i = 0; i < avail; ++i) {
    const unsigned char c = static_cast<unsigned char>(file[static_cast<size_t>(start + i)]);
    if (c == '\n' || c == '\r') {
      if (content) return {FLT_SUCCESS, text, static_cast<int32_t>(i + 1), start + i + 1};
      text += ' ';
    } else if (c == '\t' || c == ' ') {
      text += ' ';
    } else if (c >= 33 && c <= 126) {
      content = true;
      text += static_cast<char>(c);
    } else {
      return {FLT_BAD_TEXT, "", 0, start + avail};
    }
  }
  if (avail < room) return {FLT_SUCCESS, text, static_cast<int32_t>(avail + 1), start + avail + 1};
  const size_t comma = text.rfind(',');
  if (comma == std::string::npos) return {FLT_BAD_TEXT, "", 0, start + avail};
  text.resize(comma + 1);
  return {FLT_SUCCESS, text, static_cast<int32_t>(comma + 1),
          start + static_cast<int64_t>(comma) + 1};
}

}  // namespace

int readLine(const uint8_t *data, size_t size) {
  Params params{data, size};
  // Mostly the size both callers pass; now and then a small one, whose
  // chunk boundary falls into short inputs.
  const uint8_t mode = params.byte();
  const int32_t bufferSize = mode < 192 ? XBM_LINE_SIZE : (mode & 31) + 2;

  xbmtest::MemStreams streams;
  streams.logging = false;
  const std::string &file = streams.files["in"] =
      std::string(reinterpret_cast<const char *>(params.data), params.size);
  ctxApplySettings(&streams.settings);
  const StreamHandle handle = streams.openForHost("in");

  char buffer[XBM_LINE_SIZE + 1];
  buffer[bufferSize] = '\x7f';  // a guard: the reader must stay inside its buffer
  for (int call = 0; call < 4096; ++call) {
    const int64_t start = streams.position(handle);
    const Expected want = model(file, start, bufferSize);
    int32_t consumed = -1;
    const int32_t status = xbmReadLine(handle, buffer, bufferSize, &consumed);
    FUZZ_CHECK(status == want.status);
    FUZZ_CHECK(streams.position(handle) == want.position);
    FUZZ_CHECK(buffer[bufferSize] == '\x7f');
    if (status != FLT_SUCCESS) break;
    FUZZ_CHECK(buffer == want.text);
    FUZZ_CHECK(consumed == want.consumed);
    FUZZ_CHECK(consumed > 0);
  }
  if (bufferSize != XBM_LINE_SIZE) return 0;

  for (XbmUnit unit = XBM_UNIT_GENERAL; unit <= xbmWidestUnit(); ++unit) {
    const StreamHandle again = streams.openForHost("in");
    XbmText text;
    std::memset(text.bytes, 0, sizeof text.bytes);
    text.unit = unit;
    text.charElements = params.size & 1;  // either kind of item, by the input's length
    int32_t at = -1;
    for (int call = 0; call < 4096; ++call) {
      const int64_t start = streams.position(again);
      const Expected want = model(file, start, XBM_LINE_SIZE);
      int32_t consumed = -1;
      const int32_t status =
          xbmReadLineWith(again, text.bytes, XBM_LINE_SIZE, &consumed, &at, xbmScanText, &text);
      FUZZ_CHECK(status == want.status);
      FUZZ_CHECK(streams.position(again) == want.position);
      if (status != FLT_SUCCESS) break;
      FUZZ_CHECK(text.bytes == want.text);
      FUZZ_CHECK(consumed == want.consumed);
      const bool scalar = unit == XBM_UNIT_SCALAR;
      FUZZ_CHECK(unit != XBM_UNIT_GENERAL || text.items == -1);
      FUZZ_CHECK(!scalar || (text.items == -1) == !text.charElements);
      // Items found in the pass are the fields the general scan reads, each
      // closed by the comma the pass names.
      const char *field = text.bytes;
      for (int32_t j = 0; j < text.items; ++j) {
        XbmField f;
        xbmScanField(field, &f);
        FUZZ_CHECK(f.hasValue && f.next);
        if (!f.hasValue || !f.next) break;
        const uint8_t *got = text.values + (text.charElements ? j : 2 * j);
        FUZZ_CHECK(got[0] == xbmMirror.of[f.value & 0xFF]);
        if (!text.charElements) FUZZ_CHECK(got[1] == xbmMirror.of[(f.value >> 8) & 0xFF]);
        FUZZ_CHECK(xbmTextComma(&text, j) == f.next - 1 - text.bytes);
        field = f.next;
      }
      // A vector pass takes every field up to the last comma; the scalar
      // pass the run up to the first field that is no usual item, which the
      // general loop then reads.
      if (text.items >= 0 && !scalar) FUZZ_CHECK(std::strchr(field, ',') == nullptr);
      if (text.itemsEnd) FUZZ_CHECK(text.items > 0 && field[std::strspn(field, " ")] == '\0');
    }
  }
  return 0;
}

}  // namespace xbmfuzz
