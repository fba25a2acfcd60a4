// The save driver behind fltSave.
#include "context/context.h"
#include "context/io.h"
#include "xbm/writer/writer.h"

#include <stddef.h>

namespace {

// Read and write, create when missing, and cut an existing file to nothing so
// that no old bytes outlast the new text.
constexpr int32_t kSaveOpenFlags = FLT_OPEN_READ_WRITE | FLT_OPEN_CREATE | FLT_OPEN_TRUNCATE;
constexpr size_t kColorByte = 10;           // the colour record's byte that decides inversion
constexpr uint8_t kColorInvertBelow = 127;  // below this, clear host bits are the dark ones

// What convertStart handed back, and the module's copy of hostValue; the
// addresses of these go to convertEnd.
struct SavePreparation {
  ImageDesc *prepared;
  uint8_t *rowBuffer;
  uint8_t *colorRecord;
  FltValue hostValue;
};

// Fetches every row from the host and writes it, top-down when the host's
// image says stored row 0 is the top, bottom-up otherwise.
FltStatus saveRows(const SaveRequest *request, const SavePreparation *prep, StreamHandle handle,
                   const XbmWriteHeader *header) {
  const int32_t count = fltRowCount(prep->prepared);
  if (count <= 0) return FLT_SUCCESS;
  const uint32_t length = xbmRowLength(header->width);
  const bool down = request->image->orientation == 1;
  const int32_t last = down ? count - 1 : 0;
  const int32_t step = down ? 1 : -1;
  for (int32_t index = down ? 0 : count - 1;; index += step) {
    FltStatus status = request->convertRow(request->image, prep->prepared, prep->rowBuffer, index,
                                           1, prep->hostValue, request->hostData1,
                                           request->hostData2, prep->colorRecord);
    if (status != FLT_SUCCESS) return status;
    status = xbmWriteRow(handle, header, prep->rowBuffer, length, index == last);
    if (status != FLT_SUCCESS || index == last) return status;
  }
}

// Writes the whole file once the host has prepared its rows. A convertStart
// that answered 1 without handing back all three pointers, and a negative
// width, which would make the row length wrap around to far more than the
// host's row holds, are refused before any file is touched. A failing close
// is a failed save: a buffered stream may learn only then that its data was
// lost.
FltStatus saveFile(const SaveRequest *request, const SavePreparation *prep, const char *name) {
  if (!prep->prepared || !prep->rowBuffer || !prep->colorRecord) return FLT_BAD_BUFFER;
  if (prep->prepared->width < 0) return FLT_BAD_BUFFER;
  StreamHandle handle = ioOpen(request->fileName, kSaveOpenFlags, FLT_MODE_WRITABLE);
  if (handle == -1) return FLT_OPEN_FAILED;

  XbmWriteHeader header = {};
  header.name = name;
  header.width = prep->prepared->width;
  header.height = prep->prepared->height;
  FltStatus status = xbmWriteHeader(handle, &header);
  if (status == FLT_SUCCESS) {
    header.invert = prep->colorRecord[kColorByte] < kColorInvertBelow;
    status = saveRows(request, prep, handle, &header);
  }
  if (ioClose(handle) < 0 && status == FLT_SUCCESS) status = FLT_WRITE_FAILED;
  return status;
}

}  // namespace

// Every path after convertStart, failed or not, ends in exactly one
// convertEnd. hostValue goes back to the request right after convertStart,
// whatever it answered.
FltStatus xbmSave(SaveRequest *request) {
  ctxApplySettings(request->settings);
  if (!request->fileName) return FLT_NO_FILE_NAME;
  char name[XBM_NAME_AREA];
  xbmMakeName(request->fileName, name);
  if (request->bitsPerPixel != 1) return FLT_BAD_DEPTH;

  SavePreparation prep = {};
  prep.hostValue = request->hostValue;
  FltStatus status =
      request->convertStart(request->image, &prep.prepared, 1, &prep.hostValue, &prep.rowBuffer, 1,
                            request->hostData1, request->hostData2, &prep.colorRecord);
  request->hostValue = prep.hostValue;
  if (status == FLT_SUCCESS) status = saveFile(request, &prep, name);
  request->convertEnd(request->image, &prep.prepared, &prep.hostValue, &prep.rowBuffer,
                      &prep.colorRecord);
  return status;
}

// A request without its image or any of its three routines cannot be served:
// it is refused like a missing request, before the settings touch the thread.
extern "C" FLT_EXPORT FltStatus FLT_CALL fltSave(SaveRequest *request) {
  if (!request || !request->image || !request->convertStart || !request->convertRow ||
      !request->convertEnd)
    return FLT_NO_REQUEST;
  return ctxServe(request, xbmSave);
}
