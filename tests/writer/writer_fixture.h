// Shared by the writer's tests: in-memory streams installed on the calling
// thread, a leak check around every test, and the expected XBM text.
#ifndef XBM_TESTS_WRITER_FIXTURE_H
#define XBM_TESTS_WRITER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/io.h"
#include "imgkernel/imgkernel.h"
#include "support/harness.h"
#include "xbm/writer/writer.h"

namespace xbmtest {

inline std::string headerText(const std::string &name, int32_t width, int32_t height) {
  return "#define " + name + "_width " + std::to_string(width) + " \n#define " + name + "_height " +
         std::to_string(height) + " \nstatic unsigned char " + name + "_bits[] = { ";
}

// The text of one row, built the plain way: mirror each byte bit by bit.
inline std::string rowText(const std::vector<uint8_t> &row, size_t bytes, bool invert, bool final) {
  std::string text = "\n";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned mirrored = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (row[i] & (1u << bit)) mirrored |= 0x80u >> bit;
    char item[8];
    std::snprintf(item, sizeof item, " 0x%02x ,", (mirrored ^ (invert ? 0xffu : 0u)) & 0xffu);
    text += item;
  }
  if (final) {
    text.pop_back();
    text += "}; \n";
  }
  return text;
}

// Streams of the calling thread go to `mem`; every test must give back
// every block it took.
class WriterTest : public testing::Test {
 protected:
  void SetUp() override {
    ctxApplySettings(&mem.settings);
    blocks = kernOutstandingBlocks();
  }
  void TearDown() override {
    kernFailAllocation(0);
    EXPECT_EQ(kernOutstandingBlocks(), blocks) << "blocks leaked";
  }
  // Counts offered by each write, in order.
  std::vector<int32_t> writes() const {
    std::vector<int32_t> counts;
    for (const StreamCall &c : mem.log)
      if (c.op == StreamOp::Write) counts.push_back(c.a);
    return counts;
  }

  MemStreams mem;
  int32_t blocks = 0;
};

}  // namespace xbmtest

#endif
