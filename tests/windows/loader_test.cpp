// The module as the system's loader sees it: xbmfilter.dll loaded by its
// full path, its entry points by number and by name, contexts of threads
// that ran before and after the load dropped at their thread detach, an
// unload dropping the rest, and a process exit releasing nothing.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "context/context_fixture.h"

namespace {

// The DLL beside this program, by its full path: the search order could
// otherwise put a planted DLL of that name in its place.
std::string moduleBesideProgram() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, length);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "xbmfilter.dll";
}

struct Module {
  HMODULE handle = nullptr;
  FltInfoEntry info = nullptr;
};

Module loadModule() {
  Module m;
  m.handle = LoadLibraryA(moduleBesideProgram().c_str());
  if (!m.handle) return m;
  FARPROC entry = GetProcAddress(m.handle, MAKEINTRESOURCEA(100));
  m.info = reinterpret_cast<FltInfoEntry>(reinterpret_cast<void *>(entry));
  return m;
}

class LoaderTest : public ContextTest {};

TEST_F(LoaderTest, EntryPointsAtTheirNumbersAndNames) {
  Module m = loadModule();
  ASSERT_NE(m.handle, nullptr) << GetLastError();
  const struct {
    const char *name;
    WORD number;
  } exports[] = {{"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}};
  for (const auto &e : exports) {
    FARPROC byName = GetProcAddress(m.handle, e.name);
    EXPECT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(byName, GetProcAddress(m.handle, MAKEINTRESOURCEA(e.number))) << e.name;
  }
  EXPECT_EQ(GetProcAddress(m.handle, "DllMain@12"), nullptr) << "names are undecorated";
  EXPECT_EQ(GetProcAddress(m.handle, MAKEINTRESOURCEA(2)), nullptr);
  EXPECT_TRUE(FreeLibrary(m.handle));
}

// Threads of the process before the load got no attach, those after did;
// both get their thread detach, which drops their contexts, and a thousand
// threads that each load leave no context and no block behind.
TEST_F(LoaderTest, ThreadDetachDropsContextsOfThreadsFromBeforeAndAfterTheLoad) {
  std::atomic<int> step{0};
  std::atomic<FltInfoEntry> info{nullptr};
  std::thread before([&] {
    step = 1;
    while (step != 2) Sleep(1);
    infoThroughLibrary(info);
  });
  while (step != 1) Sleep(1);  // running: whether it gets an attach no longer depends on timing
  Module m = loadModule();
  ASSERT_NE(m.info, nullptr);
  info = m.info;
  const int32_t loaded = kernOutstandingBlocks();
  step = 2;
  before.join();
  EXPECT_EQ(kernOutstandingBlocks(), loaded) << "the earlier thread's context went at its end";

  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i) threads.emplace_back([&] { infoThroughLibrary(m.info); });
    for (std::thread &t : threads) t.join();
  }
  EXPECT_EQ(kernOutstandingBlocks(), loaded) << "a thousand thread ends dropped every context";
  EXPECT_TRUE(FreeLibrary(m.handle));
  EXPECT_EQ(kernOutstandingBlocks(), baseline_);
}

// FreeLibrary's process detach drops the contexts of threads still running.
TEST_F(LoaderTest, UnloadDropsContextsOfLiveThreads) {
  Module m = loadModule();
  ASSERT_NE(m.info, nullptr);
  {
    LiveThread holder([&] { infoThroughLibrary(m.info); });
    infoThroughLibrary(m.info);
    EXPECT_GT(blocks(), 0);
    EXPECT_TRUE(FreeLibrary(m.handle));
    EXPECT_EQ(blocks(), 0) << "the unload dropped both contexts";
  }
  EXPECT_EQ(blocks(), 0);
}

// At process exit (reserved set) another thread may have died holding a
// spin lock: the detach releases nothing, so it cannot wait for it.
TEST_F(LoaderTest, ProcessExitReleasesNothing) {
  ASSERT_TRUE(ctxCreate());
  const int32_t held = blocks();
  volatile int32_t dummy = 0;
  EXPECT_EQ(DllMain(0, PLAT_PROCESS_DETACH, const_cast<int32_t *>(&dummy)), 1);
  EXPECT_EQ(ctxCount(), 1);
  EXPECT_EQ(blocks(), held);
  EXPECT_EQ(DllMain(0, PLAT_PROCESS_ATTACH, nullptr), 1);  // the program's count as it was
}

}  // namespace
