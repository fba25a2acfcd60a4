// Shared set-up of the context tests: every test starts from a process with
// no contexts and no registry slots, and must give back every kernel block.
#ifndef XBM_CONTEXT_FIXTURE_H
#define XBM_CONTEXT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "context/context.h"
#include "context/hotkey.h"
#include "context/io.h"
#include "context/registry.h"
#include "context/testing.h"
#include "imgkernel/imgkernel.h"
#include "platform/loader.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/window.h"
#include "support/harness.h"

// fltInfo of a library loaded with dlopen on a small in-memory image; it
// makes the calling thread's context in that library.
inline void infoThroughLibrary(FltInfoEntry info) {
  xbmtest::MemStreams ms;
  ms.files["i.xbm"] = "#define i_width 8\n#define i_height 1\nstatic char i_bits[] = {\n 0x01 };\n";
  FileInfo answer{};
  InfoRequest request = xbmtest::infoRequest(ms.openForHost("i.xbm"), &answer, &ms.settings);
  EXPECT_EQ(info(&request), FLT_SUCCESS);
  EXPECT_EQ(answer.width, 8);
}

// Payloads handed to the destroy routine recordDestroy, from any thread.
inline std::mutex destroyedMutex;
inline std::vector<FltValue> destroyed;

inline void FLT_CALL recordDestroy(FltValue payload) {
  std::lock_guard<std::mutex> hold(destroyedMutex);
  destroyed.push_back(payload);
}

inline void clearDestroyed() {
  std::lock_guard<std::mutex> hold(destroyedMutex);
  destroyed.clear();
}

inline std::vector<FltValue> destroyedSorted() {
  std::lock_guard<std::mutex> hold(destroyedMutex);
  std::vector<FltValue> d = destroyed;
  std::sort(d.begin(), d.end());
  return d;
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    regRelease(1);
    kernFailAllocation(0);
    kernResetValueStats(kQueryValue);
    baseline_ = kernOutstandingBlocks();
  }
  void TearDown() override {
    kernFailAllocation(0);
    regRelease(1);
    EXPECT_EQ(ctxCount(), 0);
    EXPECT_EQ(kernOutstandingBlocks(), baseline_) << "kernel blocks leaked";
  }
  // Kernel blocks taken since the test began.
  int32_t blocks() const { return kernOutstandingBlocks() - baseline_; }

  static constexpr int32_t kQueryValue = 4242;
  int32_t baseline_ = 0;
};

// The value of a field of a byte-packed record; gtest would bind a reference
// to the misaligned field itself.
template <typename T>
T field(T value) {
  return value;
}

// Runs fn on a thread of its own and waits until that thread has ended.
template <typename Fn>
void onThread(Fn &&fn) {
  std::thread(std::forward<Fn>(fn)).join();
}

// Runs fn on a thread that stays alive, with whatever it registered, until
// the holder goes.
class LiveThread {
 public:
  template <typename Fn>
  explicit LiveThread(Fn fn)
      : thread_([this, fn] {
          fn();
          ran_.set_value();
          endFuture_.wait();
        }) {
    ranFuture_.wait();
  }
  ~LiveThread() {
    end_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> ran_, end_;
  std::future<void> ranFuture_ = ran_.get_future(), endFuture_ = end_.get_future();
  std::thread thread_;
};

// A window procedure that answers 0 to everything.
inline intptr_t FLT_CALL quietWindowProc(PlatWindow, uint32_t, uintptr_t, intptr_t) { return 0; }

// True while the hot-key class is registered: its name, which other programs
// may rely on, is then taken for the main module.
inline bool hotKeyClassRegistered() {
  const char *name = "MirelGlobalHotKeyClass";
  if (!platRegisterClass(name, quietWindowProc, platMainModule())) return true;
  platUnregisterClass(name, platMainModule());
  return false;
}

#endif
