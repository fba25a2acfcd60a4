// The kernel's default stream routines on a real file, against a plain model
// (the file's bytes and one position): a fuzzed run of reads, writes, seeks
// and reopenings across the routines' 64 KiB buffer must answer and store
// exactly what the model does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "imgkernel/imgkernel.h"

namespace xbmfuzz {

namespace {

struct Model {
  std::string data;
  int64_t pos = 0;

  int32_t read(std::string &out, int32_t count) {
    const int64_t left = static_cast<int64_t>(data.size()) - pos;
    const int64_t n = left <= 0 ? 0 : left < count ? left : count;
    out = n ? data.substr(static_cast<size_t>(pos), static_cast<size_t>(n)) : std::string();
    pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t write(const std::string &bytes) {
    if (bytes.empty()) return 0;  // writes nothing, so a gap before it does not arise
    if (static_cast<int64_t>(data.size()) < pos) data.resize(static_cast<size_t>(pos), '\0');
    data.replace(static_cast<size_t>(pos), bytes.size(), bytes);
    pos += static_cast<int64_t>(bytes.size());
    return static_cast<int32_t>(bytes.size());
  }
  int32_t seek(int32_t offset, int32_t origin) {
    const int64_t target = origin == FLT_SEEK_SET ? offset : pos + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    pos = target;
    return static_cast<int32_t>(target);
  }
};

std::string fileContents(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Small counts mostly, now and then one beyond the buffer's size.
int32_t countFrom(Params &p) {
  const uint16_t w = p.word();
  return w & 0x8000 ? (w & 0x7fff) * 5 : w & 0x3ff;
}

}  // namespace

int kernelStreams(const uint8_t *data, size_t size) {
  static const std::string path = [] {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/xbmfuzz-streams-" + std::to_string(getpid());
  }();
  Params p{data, size};
  // Bytes to fill the file and to write from, made once: loops over every
  // byte of each run would cost more than the run itself.
  static const std::string pattern = [] {
    std::string bytes(3 * 65536 + 256 * 5 + 256, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7 + i / 251);
    return bytes;
  }();
  Model model;
  model.data = pattern.substr(0, static_cast<size_t>(p.word()) * 3);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(model.data.data(), static_cast<std::streamsize>(model.data.size()));

  const int32_t streamsBefore = kernOpenStreams();
  StreamHandle h = kernOpen(path.c_str(), FLT_OPEN_READ_WRITE, FLT_MODE_WRITABLE, 0);
  FUZZ_CHECK(h > 0);
  std::vector<char> buffer;
  std::string want;
  for (int op = 0; op < 64 && p.size; ++op) {
    switch (p.byte() % 6) {
      case 0: {
        const int32_t count = countFrom(p);
        buffer.resize(static_cast<size_t>(count) + 1);
        buffer[static_cast<size_t>(count)] = '\x5a';
        const int32_t got = kernRead(h, buffer.data(), count, 0);
        FUZZ_CHECK(got == model.read(want, count));
        FUZZ_CHECK(got < 0 || std::string(buffer.data(), static_cast<size_t>(got)) == want);
        FUZZ_CHECK(buffer[static_cast<size_t>(count)] == '\x5a');
        break;
      }
      case 1: {
        const std::string bytes =
            pattern.substr(static_cast<size_t>(op) * 5, static_cast<size_t>(countFrom(p)));
        FUZZ_CHECK(kernWrite(h, bytes.data(), static_cast<int32_t>(bytes.size()), 0) ==
                   model.write(bytes));
        break;
      }
      case 2: {  // from the start, now and then before it
        const int32_t offset = static_cast<int32_t>(p.word()) * 5 - 1000;
        FUZZ_CHECK(kernSeek(h, offset, FLT_SEEK_SET, 0) == model.seek(offset, FLT_SEEK_SET));
        break;
      }
      case 3: {  // back or on, as the line reader and the decoder move
        const int32_t offset = static_cast<int16_t>(p.word()) * 3;
        FUZZ_CHECK(kernSeek(h, offset, FLT_SEEK_CUR, 0) == model.seek(offset, FLT_SEEK_CUR));
        break;
      }
      case 4: FUZZ_CHECK(kernSeek(h, 0, FLT_SEEK_CUR, 0) == model.seek(0, FLT_SEEK_CUR)); break;
      case 5:  // what is written must be in the file once closed
        FUZZ_CHECK(kernClose(h, 0) == 0);
        FUZZ_CHECK(fileContents(path) == model.data);
        h = kernOpen(path.c_str(), FLT_OPEN_READ_WRITE, FLT_MODE_WRITABLE, 0);
        FUZZ_CHECK(h > 0);
        model.pos = 0;
        break;
    }
  }
  FUZZ_CHECK(kernClose(h, 0) == 0);
  FUZZ_CHECK(fileContents(path) == model.data);
  FUZZ_CHECK(kernOpenStreams() == streamsBefore);
  std::remove(path.c_str());
  return 0;
}

}  // namespace xbmfuzz
