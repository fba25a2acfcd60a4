// Inputs by name: "-" is standard input. Regular files are opened by name
// wherever a reader wants to; standard input, FIFOs, devices and sockets
// can be read once, front to back, and are treated so.
#ifndef XBMTOOL_INPUT_H
#define XBMTOOL_INPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common.h"

namespace xbmtool {

// The name of an input in messages.
std::string inputName(const std::string &path);

// The name to open the input by: standard input is reached through /proc,
// so that a regular file behind it can be read by position.
std::string openablePath(const std::string &path);

// Whether the input can be read only once, front to back.
bool isStreamInput(const std::string &path);

class InputUse;

// Opens an input to read front to back; a directory, a missing file and
// one the user may not read are each said as such. An input that can be
// read only once is served as its uses share it (see below), a small file
// from the bytes its use read.
FILE *openInputStream(const InputUse &use, Problem &problem);

// An input read whole into memory, in fixed blocks so that growing it
// never copies what is already there (a small file read at once is one
// shorter block).
struct InputBytes {
  static constexpr size_t kBlock = size_t(1) << 20;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  uint64_t size = 0;
  // Copies up to count bytes from offset; the number copied.
  size_t copy(uint64_t offset, void *to, size_t count) const;
};

// Standard input, a FIFO, a device or a socket is read once per run,
// however many times it is named. Its first bytes are read ahead and kept,
// so that its format can be told by content and its reader still gets
// them. It is held whole in memory only when it must be (named more than
// once, or read by the module, which reads by position), and let go when
// its last use ends, so a batch holds at most one such input per thread.

// The most bytes read ahead: enough for every magic number the tool tells.
constexpr size_t kStreamHeadBytes = 8;

// Counts how often each input is named in this run.
void planStreamUses(const std::vector<std::string> &paths);

// A regular file of at most this many bytes is read whole by its use.
constexpr uint64_t kSmallInputBytes = uint64_t(64) << 10;

// One use of an input, from its start to its end. What kind of input it is
// is told here, once for every step of the use. A stream input is kept for
// its uses; uses beyond those planned count as one more. A small regular
// file is read whole here, in one read, so that telling its format, the
// module's info and its load all read these bytes instead of opening it
// again; a larger one is opened by name wherever a reader wants to.
class InputUse {
 public:
  explicit InputUse(const std::string &path);
  ~InputUse();
  InputUse(const InputUse &) = delete;
  InputUse &operator=(const InputUse &) = delete;

  const std::string &path() const { return path_; }
  bool stream() const { return stream_; }
  bool directory() const { return directory_; }
  // The whole of a small regular file; null for any other input, and for
  // one that could not be read here (its readers then meet the failure).
  const std::shared_ptr<const InputBytes> &small() const { return small_; }

 private:
  std::string path_;
  bool stream_ = false;
  bool directory_ = false;
  std::shared_ptr<const InputBytes> small_;
};

// Up to `count` of the first bytes of a stream input, read ahead.
bool streamHead(const std::string &path, size_t count, std::string &head, Problem &problem);

// The whole stream input in memory, read on the first call. More than
// `limit` bytes fail, the message beginning with `why`, which says why the
// input is held.
std::shared_ptr<const InputBytes> holdStreamInput(const std::string &path, uint64_t limit,
                                                  const std::string &why, Problem &problem);

// The most bytes of a stream input held in memory, whether it is held for
// being named more than once or for the module, which reads by position.
extern const uint64_t kHeldInputLimit;

}  // namespace xbmtool

#endif
