// The concurrency soak: the module loaded with dlopen as a host loads it, 16
// threads at a time running mixed info, load and save operations, half of
// them through their own memory streams and half through the kernel's
// default routines on real files, each thread replaced by a new one when it
// ends. Every result must equal the one-thread result; after dlclose the
// process-detach cleanup must have given back every context and block.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/xbmfilter.h"
#include "imgkernel/imgkernel.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kConcurrent = 16;
constexpr int kGenerations = 2;   // each of the 16 places runs this many threads in turn
constexpr int kOperations = 240;  // per thread

struct Module {
  void *handle = nullptr;
  FltInfoEntry info = nullptr;
  FltLoadEntry load = nullptr;
  FltSaveEntry save = nullptr;
};

Module openModule() {
  Module m;
  m.handle = dlopen(XBM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) return m;
  m.info = reinterpret_cast<FltInfoEntry>(dlsym(m.handle, "fltInfo"));
  m.load = reinterpret_cast<FltLoadEntry>(dlsym(m.handle, "fltLoad"));
  m.save = reinterpret_cast<FltSaveEntry>(dlsym(m.handle, "fltSave"));
  return m;
}

// What one operation gave; equal results compare equal.
struct Result {
  int32_t status = 0;
  std::string data;  // FileInfo bytes, the loaded rows, or the saved text
  bool operator==(const Result &) const = default;
};

struct Input {
  std::string name;  // base name
  std::string text;
  std::string path;  // a real file holding text
  int32_t width = 0, height = 0;
};

struct Image {
  int32_t width, height, orientation;
  uint8_t colorByte;
};

const Image kImages[] = {{37, 5, 1, 200}, {64, 3, 4, 10}, {1170, 2, 1, 127}};

// A host: either its own memory streams or, with streams null, the default
// routines and real files under dir.
struct Host {
  const Module *module;
  xbmtest::MemStreams *streams;
  std::string dir;
};

HostSettings *settingsOf(const Host &h) { return h.streams ? &h.streams->settings : nullptr; }

Result info(const Host &h, const Input &in) {
  FileInfo fileInfo{};
  InfoRequest request = xbmtest::infoRequest(
      h.streams ? h.streams->openForHost(in.name)
                : kernOpen(in.path.c_str(), FLT_OPEN_READ, FLT_MODE_READABLE, 0),
      &fileInfo, settingsOf(h));
  Result r;
  r.status = h.module->info(&request);
  if (!h.streams) kernClose(request.handle, 0);
  r.data.assign(reinterpret_cast<const char *>(&fileInfo), sizeof fileInfo);
  return r;
}

// callback, when given, takes the rows in place of the collector's own
// routine (and hands them on to it).
Result load(const Host &h, const Input &in, FltRowCallback callback = nullptr) {
  ImageDesc image{};
  image.width = in.width;
  image.height = in.height;
  xbmtest::RowCollector rows;
  LoadRequest request = xbmtest::loadRequest(h.streams ? in.name.c_str() : in.path.c_str(), &image,
                                             rows, settingsOf(h));
  if (callback) request.rowCallback = callback;
  Result r;
  r.status = h.module->load(&request);
  for (const auto &row : rows.rows) {
    r.data += std::to_string(row.index) + ":" + std::to_string(row.flags) + ":";
    r.data.append(row.bytes.begin(), row.bytes.end());
  }
  return r;
}

Result save(const Host &h, const Image &img) {
  std::vector<std::vector<uint8_t>> rows;
  for (int32_t y = 0; y < img.height; ++y) {
    std::vector<uint8_t> row((static_cast<size_t>(img.width) + 7) / 8);
    for (size_t b = 0; b < row.size(); ++b) row[b] = static_cast<uint8_t>(y * 31 + b * 7 + 3);
    rows.push_back(row);
  }
  xbmtest::SaveSource source(img.width, img.height, rows);
  source.prepared.orientation = img.orientation;
  source.colorRecord[10] = img.colorByte;
  ImageDesc image = source.prepared;
  // The same base name everywhere, so that every save writes the same text.
  const std::string path = h.streams ? "out.xbm" : h.dir + "/out.xbm";
  SaveRequest request = xbmtest::saveRequest(path.c_str(), &image, source, settingsOf(h));
  Result r;
  r.status = h.module->save(&request);
  r.data = h.streams ? h.streams->files["out.xbm"] : xbmtest::readFile(path);
  if (source.endCalls != 1) r.status = -1000;
  return r;
}

std::vector<Input> inputs() {
  std::vector<Input> list;
  for (const auto &entry : fs::recursive_directory_iterator(XBM_FIXTURES)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".xbm") continue;
    if (entry.path().string().find("crashers") != std::string::npos) continue;
    Input in;
    in.name = "in" + std::to_string(list.size()) + ".xbm";
    in.text = xbmtest::readFile(entry.path());
    list.push_back(in);
  }
  // One that fails: the text ends inside the rows.
  Input cut;
  cut.name = "cut.xbm";
  cut.text = "#define c_width 16\n#define c_height 4\nstatic char c_bits[] = {\n 0x01, 0x02, 0x03,";
  list.push_back(cut);
  for (Input &in : list) in.path = xbmtest::writeTempFile("soak-" + in.name, in.text);
  return list;
}

TEST(SoakThreaded, SixteenThreadsAtATimeMatchTheOneThreadResults) {
  const int32_t blocks = kernOutstandingBlocks();
  const int32_t streamsOpen = kernOpenStreams();
  std::vector<Input> files = inputs();
  Module module = openModule();
  ASSERT_NE(module.handle, nullptr) << dlerror();
  ASSERT_TRUE(module.info && module.load && module.save);

  // The one-thread results, through memory streams on this thread.
  xbmtest::MemStreams mainStreams;
  for (const Input &in : files) mainStreams.files[in.name] = in.text;
  const Host mainHost{&module, &mainStreams, ""};
  std::vector<Result> wantInfo, wantLoad, wantSave;
  for (Input &in : files) {
    wantInfo.push_back(info(mainHost, in));
    FileInfo fi;
    std::memcpy(&fi, wantInfo.back().data.data(), sizeof fi);
    in.width = wantInfo.back().status == FLT_SUCCESS ? fi.width : 16;
    in.height = wantInfo.back().status == FLT_SUCCESS ? fi.height : 4;
    wantLoad.push_back(load(mainHost, in));
  }
  for (const Image &img : kImages) wantSave.push_back(save(mainHost, img));
  ASSERT_EQ(wantLoad.back().status, FLT_BAD_TEXT);

  std::atomic<int> mismatches{0};
  std::atomic<long> operations{0};
  std::mutex reportLock;
  std::vector<std::string> reports;
  auto worker = [&](int id) {
    xbmtest::MemStreams own;
    const bool memory = id % 2 == 0;
    for (const Input &in : files) own.files[in.name] = in.text;
    own.logging = false;
    const std::string dir = fs::path(files[0].path).parent_path() / ("t" + std::to_string(id));
    fs::create_directories(dir);
    const Host host{&module, memory ? &own : nullptr, dir};
    for (int i = 0; i < kOperations; ++i) {
      const int kind = (i + id) % 3;
      const size_t f = static_cast<size_t>(i + id * 7) % files.size();
      const size_t s = static_cast<size_t>(i / 3 + id) % std::size(kImages);
      Result got = kind == 0   ? info(host, files[f])
                   : kind == 1 ? load(host, files[f])
                               : save(host, kImages[s]);
      const Result &want = kind == 0 ? wantInfo[f] : kind == 1 ? wantLoad[f] : wantSave[s];
      operations.fetch_add(1, std::memory_order_relaxed);
      if (got == want) continue;
      mismatches.fetch_add(1);
      std::lock_guard<std::mutex> hold(reportLock);
      if (reports.size() < 5)
        reports.push_back("thread " + std::to_string(id) + " op " + std::to_string(i) + " kind " +
                          std::to_string(kind) + ": status " + std::to_string(got.status) +
                          ", want " + std::to_string(want.status));
    }
  };

  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> places;
  for (int p = 0; p < kConcurrent; ++p) places.emplace_back(worker, p);
  for (int g = 1; g < kGenerations; ++g)
    for (int p = 0; p < kConcurrent; ++p) {  // a thread ends, a new one takes its place
      places[p].join();
      places[p] = std::thread(worker, g * kConcurrent + p);
    }
  for (std::thread &t : places) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "soak: " << operations.load() << " operations on " << kConcurrent * kGenerations
            << " threads in " << seconds << " s\n";

  EXPECT_EQ(mismatches.load(), 0);
  for (const std::string &r : reports) ADD_FAILURE() << r;
  EXPECT_EQ(operations.load(), static_cast<long>(kConcurrent) * kGenerations * kOperations);
  EXPECT_EQ(kernOpenStreams(), streamsOpen);

  // Unloading drops what is left (this thread's context) and everything
  // else the module held; loading again starts afresh.
  ASSERT_EQ(dlclose(module.handle), 0);
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
  module = openModule();
  ASSERT_NE(module.handle, nullptr);
  Result again;
  std::thread([&] { again = load(Host{&module, nullptr, ""}, files[0]); }).join();
  EXPECT_EQ(again, wantLoad[0]);
  ASSERT_EQ(dlclose(module.handle), 0);
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
}

// No lock is held while a stream routine or a host routine runs: with one
// thread stopped inside its read routine, and then inside its row callback,
// a thread that has no context yet makes one and finishes an info, a load
// and a save. Were a lock held, that thread would spin until the guard below
// gave up.
std::atomic<int> stopsLeft{0};
std::atomic<int> stops{0}, releases{0};  // the n-th stop waits for the n-th release
std::atomic<bool> gaveUp{false};         // a stop outlasted the guard: the other thread hung

void waitForRelease() {
  const int stop = ++stops;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (releases < stop)
    if (std::chrono::steady_clock::now() > until) {
      gaveUp = true;
      return;
    } else {
      std::this_thread::yield();
    }
}

int32_t FLT_CALL stoppingRead(StreamHandle h, void *buffer, int32_t count, FltValue ud) {
  if (stopsLeft.load() == 2 && stopsLeft.exchange(1) == 2) waitForRelease();
  return xbmtest::MemStreams::read(h, buffer, count, ud);
}

int32_t FLT_CALL stoppingRow(FltValue data, ImageDesc *image, const uint8_t *row, uint32_t flags,
                             int32_t index, int32_t count, FltValue hostValue) {
  if (stopsLeft.load() == 1 && stopsLeft.exchange(0) == 1) waitForRelease();
  return xbmtest::RowCollector::callback(data, image, row, flags, index, count, hostValue);
}

TEST(SoakThreaded, NoLockIsHeldWhileHostRoutinesRun) {
  const Module linked{nullptr, fltInfo, fltLoad, fltSave};
  Input in;
  in.name = "in.xbm";
  in.text = "#define s_width 8\n#define s_height 2\nstatic char s_bits[] = { 1, 2 };\n";
  in.width = 8;
  in.height = 2;
  auto otherThreadWorks = [&] {
    bool ok = false;
    std::thread([&] {
      xbmtest::MemStreams streams;
      streams.files[in.name] = in.text;
      const Host host{&linked, &streams, ""};
      ok = info(host, in).status == FLT_SUCCESS && load(host, in).status == FLT_SUCCESS &&
           save(host, kImages[0]).status == FLT_SUCCESS;
    }).join();
    return ok;
  };

  stopsLeft = 2;
  stops = releases = 0;
  gaveUp = false;
  bool whileReading = false, whileCalledBack = false;
  std::thread stopper([&] {
    xbmtest::MemStreams streams;
    streams.files[in.name] = in.text;
    streams.settings.readRoutine = stoppingRead;
    EXPECT_EQ(load(Host{&linked, &streams, ""}, in, stoppingRow).status, FLT_SUCCESS);
  });
  int stop = 0;
  for (bool *done : {&whileReading, &whileCalledBack}) {
    ++stop;
    while (stops < stop) std::this_thread::yield();
    *done = otherThreadWorks();
    releases = stop;
  }
  stopper.join();
  EXPECT_FALSE(gaveUp);
  EXPECT_TRUE(whileReading);
  EXPECT_TRUE(whileCalledBack);
}

// A fork at any moment leaves the child a module it can use: no lock held
// by a thread that does not exist there, no lookup answer of the parent's
// thread. Threads keep loading while the main thread forks, half of them
// ending and starting again so that contexts keep being made and dropped;
// each child does a load through the kernel's default routines on a fresh
// context and an info through memory streams, and must exit within a second.
TEST(SoakThreaded, ForkWhileThreadsLoad) {
#if defined(__SANITIZE_ADDRESS__)
  // This compiler's AddressSanitizer allocator keeps its locks across a fork:
  // a child forked while another thread allocates waits for ever in malloc.
  GTEST_SKIP() << "the AddressSanitizer allocator is not fork-safe";
#endif
  constexpr int kWorkers = 8, kForks = 24;
  std::vector<Input> files = inputs();
  Module module = openModule();
  ASSERT_NE(module.handle, nullptr) << dlerror();
  const Input &in = files[0];
  xbmtest::MemStreams mainStreams;
  mainStreams.files[in.name] = in.text;
  const Host mainHost{&module, &mainStreams, ""};
  const Result wantInfo = info(mainHost, in);
  ASSERT_EQ(wantInfo.status, FLT_SUCCESS);
  Input sized = in;
  FileInfo fi;
  std::memcpy(&fi, wantInfo.data.data(), sizeof fi);
  sized.width = fi.width;
  sized.height = fi.height;
  const Result wantLoad = load(mainHost, sized);
  ASSERT_EQ(wantLoad.status, FLT_SUCCESS);

  std::atomic<bool> stop{false};
  std::atomic<long> operations{0};
  std::atomic<int> mismatches{0};
  auto work = [&](int id, int count) {
    xbmtest::MemStreams own;
    own.files[in.name] = in.text;
    own.logging = false;
    const Host host{&module, id % 2 ? &own : nullptr, ""};
    for (int i = 0; i < count && !stop.load(); ++i) {
      if (!(i % 2 ? load(host, sized) == wantLoad : info(host, sized) == wantInfo)) mismatches++;
      operations++;
    }
  };
  // The first fork comes before any other thread runs, so that nothing has
  // changed the registry since this thread's last lookup.
  std::vector<std::thread> workers;
  int clean = 0;
  for (int f = 0; f < kForks; ++f) {
    for (int w = 0; f == 1 && w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        if (w % 2) return work(w, INT32_MAX);
        while (!stop.load()) std::thread(work, w, 2).join();  // contexts come and go
      });
    }
    const long seen = operations.load();
    while (f > 0 && operations.load() < seen + 20) std::this_thread::yield();
    // This thread's own lookup answer is fresh when it forks.
    ASSERT_EQ(info(mainHost, in), wantInfo);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(1);  // a lock left held would make the child spin: it dies instead
      xbmtest::MemStreams streams;
      streams.files[in.name] = in.text;
      const Host memoryHost{&module, &streams, ""};
      const Host defaultHost{&module, nullptr, ""};
      // The default routines first: a child that kept the parent's context
      // would reach the parent thread's memory streams instead.
      const bool ok = load(defaultHost, sized) == wantLoad && info(memoryHost, sized) == wantInfo;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      clean++;
    else
      ADD_FAILURE() << "fork " << f << ": " << (WIFSIGNALED(status) ? "killed by signal " : "exit ")
                    << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  }
  stop = true;
  for (std::thread &t : workers) t.join();
  EXPECT_EQ(clean, kForks);
  EXPECT_EQ(mismatches.load(), 0);
  ASSERT_EQ(dlclose(module.handle), 0);
}

}  // namespace
