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

// Opens an input to read front to back; a directory, a missing file and
// one the user may not read are each said as such.
FILE *openInputStream(const std::string &path, Problem &problem);

// An input read whole into memory, in fixed blocks so that growing it
// never copies what is already there.
struct InputBytes {
  static constexpr size_t kBlock = size_t(1) << 20;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  uint64_t size = 0;
  // Copies up to count bytes from offset; the number copied.
  size_t copy(uint64_t offset, void *to, size_t count) const;
};

// Reads the input to its end; more than `limit` bytes fail, naming the limit.
bool readInputWhole(const std::string &path, uint64_t limit, InputBytes &bytes, Problem &problem);

}  // namespace xbmtool

#endif
