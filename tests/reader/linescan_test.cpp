// The line reader passes over plain text eight bytes at a time once a line
// has content; a tab, a line end or a bad byte must still be found at every
// offset of such a word, whatever the alignment of the line.
#include <gtest/gtest.h>

#include <string>

#include "context/context.h"
#include "kernel/kernel.h"
#include "support/harness.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"

using namespace xbmtest;

namespace {

struct Special {
  unsigned char byte;
  int32_t status;
};

TEST(LineScan, SpecialByteAtEveryOffset) {
  const Special specials[] = {{'\t', FLT_SUCCESS}, {'\n', FLT_SUCCESS}, {'\r', FLT_SUCCESS},
                              {0, FLT_BAD_TEXT},   {31, FLT_BAD_TEXT},  {127, FLT_BAD_TEXT},
                              {128, FLT_BAD_TEXT}, {255, FLT_BAD_TEXT}};
  std::string items;
  while (items.size() < 300) items += "0x5a, ";
  MemStreams streams;
  ctxApplySettings(&streams.settings);
  streams.logging = false;
  char buffer[XBM_LINE_SIZE];
  for (int lead = 0; lead < 9; ++lead) {
    for (int at = 1; at + lead < 250; ++at) {
      for (const Special &s : specials) {
        const std::string head = std::string(lead, ' ') + items.substr(0, at);
        streams.files["in"] = head + static_cast<char>(s.byte) + "7\nnext\n";
        const StreamHandle h = streams.openForHost("in");
        int32_t consumed = -1;
        const int32_t status = xbmReadLine(h, buffer, XBM_LINE_SIZE, &consumed);
        ASSERT_EQ(status, s.status) << "byte " << int(s.byte) << " at " << lead + at;
        if (s.byte == '\t') {
          EXPECT_EQ(std::string(buffer), head + " 7");
          EXPECT_EQ(consumed, lead + at + 3);
        } else if (status == FLT_SUCCESS) {
          EXPECT_EQ(std::string(buffer), head);
          EXPECT_EQ(consumed, lead + at + 1);
        }
      }
    }
  }
  HostSettings kernel = kernelSettings();
  ctxApplySettings(&kernel);
}

}  // namespace
