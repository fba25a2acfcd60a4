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

// fltLoad of `text` through host streams into an image of width x height.
inline LoadOutcome loadText(const std::string &text, int32_t width, int32_t height,
                            MemStreams *observe = nullptr) {
  MemStreams local;
  MemStreams &streams = observe ? *observe : local;
  StreamScope scope(streams);
  streams.files["in.xbm"] = text;
  return loadFile("in.xbm", width, height, &streams.settings);
}

// Blocks held now, the calling thread's context made first: the context
// outlives every call, so a call must leave exactly this many.
inline int32_t heldBlocks() {
  ctxCurrent();
  return kernOutstandingBlocks();
}

// The byte with its bit order reversed (bit k to bit 7 - k), bit by bit: the
// expected rows come from here, not from the module's mirror table.
inline uint8_t mirroredByte(unsigned v) {
  unsigned m = 0;
  for (int k = 0; k < 8; ++k) m |= ((v >> k) & 1u) << (7 - k);
  return static_cast<uint8_t>(m);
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
