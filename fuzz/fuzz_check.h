// Shared by the fuzz targets and their replay in the test suite: the check
// macro, the bytes-to-parameters reader and the four targets' entry functions.
#ifndef XBM_FUZZ_CHECK_H
#define XBM_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>

#include "filter/xbmfilter.h"

namespace xbmfuzz {

// Called when a check fails. The fuzzer's hook aborts at once, so that
// libFuzzer keeps the input; the test suite's hook records a failure and lets
// the target run on.
using FailHook = void (*)(const char *what, const char *file, int line);
void setFailHook(FailHook hook);
void fail(const char *what, const char *file, int line);

// The calling thread's context outlives every call: made once, with these
// settings, before a target counts blocks.
void makeContext(HostSettings *settings);

// Hands out the leading bytes of an input as parameters; what is left is the
// payload. Reading past the end gives zeros.
struct Params {
  const uint8_t *data;
  size_t size;
  uint8_t byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

// The targets: each takes one input and returns 0, checking as it goes.
int infoLoad(const uint8_t *data, size_t size);
int save(const uint8_t *data, size_t size);
int readLine(const uint8_t *data, size_t size);
int parseInt(const uint8_t *data, size_t size);
int kernelStreams(const uint8_t *data, size_t size);

}  // namespace xbmfuzz

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::xbmfuzz::fail(#cond, __FILE__, __LINE__))

#endif
