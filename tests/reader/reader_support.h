// Helpers of the reader tests: host streams installed for one scope, and a
// load of a text held in memory.
#ifndef XBM_TEST_READER_SUPPORT_H
#define XBM_TEST_READER_SUPPORT_H

#include <string>
#include <vector>

#include "context/context.h"
#include "context/io.h"
#include "imgkernel/imgkernel.h"
#include "support/harness.h"

namespace xbmtest {

// A handle on `text`, opened as a host would, with the streams routed there.
struct TextStream {
  MemStreams streams;
  StreamScope scope{streams};
  StreamHandle handle;
  explicit TextStream(const std::string &text) {
    streams.files["in.xbm"] = text;
    handle = streams.openForHost("in.xbm");
  }
  int32_t position() const { return streams.position(handle); }
};

struct LoadOutcome {
  int32_t status = 0;
  std::vector<RowCollector::Row> rows;
  ImageDesc image{};
};

// fltLoad of `text` through host streams into an image of width x height.
inline LoadOutcome loadText(const std::string &text, int32_t width, int32_t height,
                            MemStreams *observe = nullptr) {
  MemStreams local;
  MemStreams &streams = observe ? *observe : local;
  StreamScope scope(streams);
  streams.files["in.xbm"] = text;
  LoadOutcome out;
  out.image.width = width;
  out.image.height = height;
  LoadRequest request{};
  request.fileName = "in.xbm";
  request.image = &out.image;
  request.settings = &streams.settings;
  RowCollector rows;
  rows.install(request, out.image);
  out.status = fltLoad(&request);
  out.rows = rows.rows;
  return out;
}

// fltLoad of the file at `path` through the thread's current streams (the
// kernel's, unless a test routed them elsewhere).
inline LoadOutcome loadFile(const std::string &path, int32_t width, int32_t height) {
  LoadOutcome out;
  out.image.width = width;
  out.image.height = height;
  LoadRequest request{};
  request.fileName = path.c_str();
  request.image = &out.image;
  RowCollector rows;
  rows.install(request, out.image);
  out.status = fltLoad(&request);
  out.rows = rows.rows;
  return out;
}

// Blocks held now, the calling thread's context made first: the context
// outlives every call, so a call must leave exactly this many.
inline int32_t heldBlocks() {
  ctxCurrent();
  return kernOutstandingBlocks();
}

// A test-name form of a case description.
inline std::string caseName(const char *what) {
  std::string name = what;
  for (char &ch : name)
    if (!(ch >= 'a' && ch <= 'z') && !(ch >= 'A' && ch <= 'Z') && !(ch >= '0' && ch <= '9'))
      ch = '_';
  return name;
}

inline std::string fixture(const std::string &name) {
  return readFile(std::string(XBM_FIXTURES) + "/reader/" + name);
}

}  // namespace xbmtest

#endif
