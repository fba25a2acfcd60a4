// fltLoad: opens the named file, describes the host's bitmap and hands it
// the decoded rows one by one.
#include "context/context.h"
#include "context/io.h"
#include "kernel/kernel.h"
#include "xbm/reader/reader.h"

namespace {

// Entry 0 white, entry 1 black: XBM's set bits show black on white.
constexpr uint8_t kPalette[8] = {255, 255, 255, 0, 0, 0, 0, 0};

// The rows from the stream's data offset on; the caller owns stream and row.
FltStatus deliverRows(LoadRequest *request, StreamHandle stream, const XbmHeader *header,
                      uint8_t *row, uint32_t rowBytes) {
  ImageDesc *image = request->image;
  XbmUnit unit = xbmBestUnit();  // kept from row to row
  // The host may change its descriptor from the callback, so it is read afresh.
  for (int32_t index = 0; index < image->height; ++index) {
    FltStatus status = xbmDecodeRowWith(stream, header, row, rowBytes, header->charElements, &unit);
    if (status != FLT_SUCCESS) return status;
    uint32_t flags = FLT_ROW_ALWAYS;
    if (index == 0) flags |= FLT_ROW_FIRST;
    if (index == static_cast<int64_t>(fltRowCount(image)) - 1) flags |= FLT_ROW_LAST;
    status = request->rowCallback(request->callbackData, image, row, flags, index, 1,
                                  request->hostValue);
    if (status != FLT_SUCCESS) return status;
  }
  return FLT_SUCCESS;
}

}  // namespace

FltStatus xbmLoad(LoadRequest *request) {
  ctxApplySettings(request->settings);
  if (!request->fileName) return FLT_NO_FILE_NAME;
  const StreamHandle stream = ioOpen(request->fileName, FLT_OPEN_READ, FLT_MODE_READABLE);
  if (stream == -1) return FLT_OPEN_FAILED;

  XbmHeader header;
  FltStatus status = xbmReadHeader(stream, &header);
  if (status == FLT_SUCCESS) {
    ImageDesc *image = request->image;
    image->orientation = 1;
    image->descCode2 = 2;
    image->descCode1 = 2;
    kernSetPalette(image, kPalette, 2);

    // A width below -7 gives a negative length: no such row can be had.
    const int64_t length = xbmRowBytes(image->width);
    const uint32_t rowBytes = length > 0 ? static_cast<uint32_t>(length) : 0;
    uint8_t *row =
        length >= 0 ? static_cast<uint8_t *>(kernAlloc(rowBytes ? rowBytes : 1)) : nullptr;
    if (!row) {
      status = FLT_NO_MEMORY;
    } else {
      if (ioSeek(stream, header.dataOffset, FLT_SEEK_SET) < 0)
        status = FLT_SEEK_FAILED;
      else
        status = deliverRows(request, stream, &header, row, rowBytes);
      kernFree(row);
    }
  }
  ioClose(stream);
  return status;
}

extern "C" FLT_EXPORT FltStatus FLT_CALL fltLoad(LoadRequest *request) {
  if (!request || !request->image || !request->rowCallback) return FLT_NO_REQUEST;
  return ctxServe(request, xbmLoad);
}
