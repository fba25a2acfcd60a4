// Saves on several threads at once.
#include <thread>

#include "writer_fixture.h"

namespace xbmtest {
namespace {

// Saves on several threads at once, each through its own streams, do not
// disturb one another.
TEST(SaveThreaded, ThreadsSaveIndependently) {
  std::vector<std::thread> threads;
  std::vector<std::string> failures(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      MemStreams streams;
      const uint8_t pixel = static_cast<uint8_t>(0x11 * (t + 1));
      const std::string want = headerText("t_xbm", 8, 3) + rowText({pixel}, 1, false, false) +
                               rowText({pixel}, 1, false, false) + rowText({pixel}, 1, false, true);
      for (int i = 0; i < 50; ++i) {
        SaveSource source(8, 3, {{pixel}, {pixel}, {pixel}});
        ImageDesc desc = source.prepared;
        SaveRequest r = saveRequest("t.xbm", &desc, source, &streams.settings);
        if (fltSave(&r) != FLT_SUCCESS || streams.files["t.xbm"] != want) {
          failures[t] = "thread " + std::to_string(t) + ", save " + std::to_string(i);
          return;
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (const std::string &failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace xbmtest
