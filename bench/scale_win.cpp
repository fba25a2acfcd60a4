// How loads scale with threads on Windows (run under Wine): xbmfilter.dll
// loaded by path, one 8192 x 1024 XBM image, each thread loading it the same
// number of times, through the kernel's default streams on a file and
// through the host's own memory streams; the ratio is the throughput of n
// threads over one. Also the cost of the two ways to keep a per-thread
// value (the compiler's emulated thread_local against the system's TLS
// calls) and of the query behind the writable test.
//
//   wine xbmscale_win.exe [LOADS_PER_THREAD]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filter/xbmfilter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts every row and drops it, so the measured time is the load's own and not a consumer's.
int32_t FLT_CALL takeRow(FltValue, ImageDesc *, const uint8_t *, uint32_t, int32_t, int32_t,
                         FltValue) {
  return FLT_SUCCESS;
}

// Rounds each row up to whole bytes, so 8192 x 1024 gives 1024 bytes per row and 1048576 items. An
// item and its separator take six characters, which makes the text about 6.29 MB.
std::string imageText(int width, int height) {
  std::string text = "#define s_width " + std::to_string(width) + "\n#define s_height " +
                     std::to_string(height) + "\nstatic unsigned char s_bits[] = {\n";
  const int bytes = (width + 7) / 8 * height;
  char item[8];
  for (int i = 0; i < bytes; ++i) {
    // 37 is odd, so the items pass through all 256 byte values before the sequence repeats.
    std::snprintf(item, sizeof item, "0x%02x", (i * 37) & 0xff);
    text += item;
    text += i + 1 == bytes ? "};\n" : (i % 12 == 11 ? ",\n" : ", ");
  }
  return text;
}

std::string writeImage(const std::string &text) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string path = std::string(dir) + "xbmscale.xbm";
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// The host's memory streams: one text, a position per thread (user data).
const std::string *memoryText;
// Each loading thread owns one, reached through the user data, so the threads share only the text,
// which they never modify.
struct Cursor {
  size_t at;
};

// Rewinds the cursor, which lets one cursor serve all of a thread's loads in turn. The handle can
// be a constant because the other routines ignore it.
StreamHandle FLT_CALL memOpen(const char *, int32_t, int32_t, FltValue ud) {
  reinterpret_cast<Cursor *>(ud)->at = 0;
  return 1;
}

// Gives at most what is left of the text: with 100 bytes left, a request for 4096 copies 100, and
// the next one returns 0.
int32_t FLT_CALL memRead(StreamHandle, void *buffer, int32_t count, FltValue ud) {
  Cursor *c = reinterpret_cast<Cursor *>(ud);
  const size_t n = std::min(static_cast<size_t>(count), memoryText->size() - c->at);
  std::memcpy(buffer, memoryText->data() + c->at, n);
  c->at += n;
  return static_cast<int32_t>(n);
}

int32_t FLT_CALL memWrite(StreamHandle, const void *, int32_t, FltValue) { return -1; }

// Any origin but FLT_SEEK_SET counts from the current position. The end of the text itself is a
// valid target; a target outside the text returns -1 and leaves the cursor where it was.
int32_t FLT_CALL memSeek(StreamHandle, int32_t offset, int32_t origin, FltValue ud) {
  Cursor *c = reinterpret_cast<Cursor *>(ud);
  const int64_t to = (origin == FLT_SEEK_SET ? 0 : static_cast<int64_t>(c->at)) + offset;
  if (to < 0 || to > static_cast<int64_t>(memoryText->size())) return -1;
  c->at = static_cast<size_t>(to);
  return static_cast<int32_t>(to);
}

int32_t FLT_CALL memClose(StreamHandle, FltValue) { return 0; }

// Starts the threads, holds them at a gate until all are set up, then times from the opening of
// the gate to the last join. Thread creation therefore stays out of the figure.
double loadSeconds(FltLoadEntry load, const std::string &path, bool memory, int threads,
                   int loads) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      Cursor cursor{0};
      HostSettings settings = fltFreshSettings();
      settings.openRoutine = memOpen;
      settings.readRoutine = memRead;
      settings.writeRoutine = memWrite;
      settings.seekRoutine = memSeek;
      settings.closeRoutine = memClose;
      // The write and close routines ignore their user data, so those two fields keep their fresh
      // values.
      settings.openUserData = settings.readUserData = settings.seekUserData =
          reinterpret_cast<FltValue>(&cursor);
      ready++;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < loads; ++i) {
        ImageDesc image{};
        image.width = 8192;
        image.height = 1024;
        LoadRequest request{};
        request.fileName = path.c_str();
        request.image = &image;
        request.rowCallback = takeRow;
        // Without settings the thread's context keeps the kernel's routines; the threads are new
        // in each run, so no earlier memory run can have left its own there.
        if (memory) request.settings = &settings;
        // A failed load may end early and would make the rate look better than it is, so the run
        // stops.
        if (load(&request) != FLT_SUCCESS) std::abort();
      }
    });
  while (ready != threads) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (std::thread &t : pool) t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

thread_local int emulated;
// Allocated during static initialisation, before main runs.
const DWORD tlsIndex = TlsAlloc();

__attribute__((noinline)) int viaEmulated() { return ++emulated; }

__attribute__((noinline)) int viaSystem() {
  // The count is kept in the slot's pointer value itself, with no allocation; a new slot reads as
  // null, so a thread's first call returns 1.
  const int v = static_cast<int>(reinterpret_cast<intptr_t>(TlsGetValue(tlsIndex))) + 1;
  TlsSetValue(tlsIndex, reinterpret_cast<void *>(static_cast<intptr_t>(v)));
  return v;
}

// Queries the address of its own local, which lies on the calling thread's stack.
__attribute__((noinline)) int viaQuery() {
  MEMORY_BASIC_INFORMATION info;
  return static_cast<int>(VirtualQuery(&info, &info, sizeof info));
}

template <typename Fn>
double nanosPerCall(Fn fn) {
  constexpr int kCalls = 2000000;
  const auto start = Clock::now();
  int sum = 0;
  for (int i = 0; i < kCalls; ++i) sum += fn();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  // Makes the sum a used result, so the loop cannot be discarded as dead code.
  if (sum == 42) std::puts("");
  return s * 1e9 / kCalls;
}

}  // namespace

int main(int argc, char **argv) {
  const int loads = argc > 1 ? std::atoi(argv[1]) : 20;
  char self[MAX_PATH];
  std::string dir(self, GetModuleFileNameA(nullptr, self, sizeof self));
  // Keeps the trailing separator; if there is none, npos + 1 wraps to 0 and the directory is
  // empty.
  dir = dir.substr(0, dir.find_last_of("\\/") + 1);
  HMODULE module = LoadLibraryA((dir + "xbmfilter.dll").c_str());
  if (!module) return 1;
  FARPROC entry = GetProcAddress(module, MAKEINTRESOURCEA(101));
  FltLoadEntry load = reinterpret_cast<FltLoadEntry>(reinterpret_cast<void *>(entry));
  const std::string text = imageText(8192, 1024);
  // Must be set before any memory run starts, and text must outlive them all.
  memoryText = &text;
  const std::string path = writeImage(text);

  std::printf("per-thread value: emulated thread_local %.1f ns, TlsGetValue+TlsSetValue %.1f ns\n",
              nanosPerCall(viaEmulated), nanosPerCall(viaSystem));
  std::printf("VirtualQuery of a stack page: %.1f ns\n", nanosPerCall(viaQuery));
  std::printf("streams  threads  seconds    MB/s  ratio\n");
  for (bool memory : {false, true}) {
    double one = 0;
    for (int threads : {1, 2, 4, 8}) {
      const double s = loadSeconds(load, path, memory, threads, loads);
      // For example, 4 threads with 20 loads each of 6.29 MB in 2 seconds give about 252 MB/s.
      const double rate = threads * loads * static_cast<double>(text.size()) / s / 1e6;
      // The list begins with one thread, so the baseline is set before any ratio needs it,
      // separately for each kind of stream.
      if (threads == 1) one = rate;
      std::printf("%7s  %7d  %7.3f  %6.0f  %5.2f\n", memory ? "memory" : "default", threads, s,
                  rate, rate / one);
    }
  }
  DeleteFileA(path.c_str());
  FreeLibrary(module);
  return 0;
}
