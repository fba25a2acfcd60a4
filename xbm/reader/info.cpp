// fltInfo: refuses text that opens like a DXF drawing, then reports the
// size that the XBM header gives.
#include "context/context.h"
#include "context/io.h"
#include "kernel/kernel.h"
#include "xbm/reader/reader.h"

#include <string.h>

namespace {

constexpr int32_t kProbeBytes = 1024;
constexpr const char *kProbeDelims = " \t\n\r";

}  // namespace

// Judges by the first one or two tokens within the opening 1024 bytes: "999" alone refuses, and so
// does "0" followed by "SECTION" in either case, while "#define" passes. An empty or failed read
// holds no token and passes too.
FltStatus xbmProbe(StreamHandle stream) {
  // The extra byte leaves room for the terminator when the read fills all 1024.
  char *text = static_cast<char *>(kernAlloc(kProbeBytes + 1));
  if (!text) return FLT_NO_MEMORY;
  ioSeek(stream, 0, FLT_SEEK_SET);
  int32_t n = ioRead(stream, text, kProbeBytes);
  if (n < 0 || n > kProbeBytes) n = 0;  // an error, or a count beyond the buffer: no text
  text[n] = '\0';

  bool refused = false;
  size_t length;
  if (const char *first = xbmNextToken(text, kProbeDelims, &length)) {
    if (xbmTokenIs(first, length, "999", 1)) {
      refused = true;
    } else if (xbmTokenIs(first, length, "0", 1)) {
      // The search resumes just past the first token, whose length is used before the call
      // overwrites it.
      const char *second = xbmNextToken(first + length, kProbeDelims, &length);
      refused = second && xbmTokenIs(second, length, "SECTION", 1);
    }
  }
  // After a pass the stream stays where the read left it; xbmReadHeader seeks to the start itself.
  if (refused) ioSeek(stream, 0, FLT_SEEK_SET);
  kernFree(text);
  return refused ? XBM_PROBE_REFUSED : XBM_PROBE_PASSED;
}

FltStatus xbmInfo(InfoRequest *request) {
  ctxApplySettings(request->settings);
  const StreamHandle stream = request->handle;
  if (xbmProbe(stream) == XBM_PROBE_REFUSED)
    return FLT_NOT_XBM;  // no buffer does not stop the info

  XbmHeader header;
  const FltStatus status = xbmReadHeader(stream, &header);
  // Past this point width and height are both nonzero; on failure the host's info stays unwritten.
  if (status != FLT_SUCCESS) return status;

  FileInfo *info = request->info;
  const uint32_t bitsPerPixel = 1;
  const uint32_t stride = xbmPaddedRowBytes(header.width, bitsPerPixel);
  info->format = FLT_FORMAT_XBM;
  info->width = header.width;
  info->height = header.height;
  info->bitsPerPixel = static_cast<int32_t>(bitsPerPixel);
  info->infoCode2 = 0;
  info->infoCode1 = 1;
  // Multiplied as unsigned 32-bit, so a large product wraps modulo 2^32.
  info->imageSize = stride * static_cast<uint32_t>(header.height);
  return FLT_SUCCESS;
}

extern "C" FLT_EXPORT FltStatus FLT_CALL fltInfo(InfoRequest *request) {
  // xbmInfo dereferences both pointers without a test of its own.
  if (!request || !request->info) return FLT_NO_REQUEST;
  return ctxServe(request, xbmInfo);
}
