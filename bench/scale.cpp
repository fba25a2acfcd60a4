// How loads scale with the host's threads, measured from the host's side:
// the module loaded with dlopen, as a toolkit loads it, on 1 to 12 threads at
// once, through the kernel's default streams on real files and through the
// host's own memory streams; and the cost of the first call on a thread whose
// stack was never seen before. Every module named runs in processes of its
// own (with the kernel library it was built with), measurements interleaved
// round by round, medians printed side by side.
//
//   xbmscale [--rounds N] [--seconds S] [--threads 1,2,4,8,12]
//            [--bitmaps DIR] NAME=MODULE [NAME=MODULE...]
//
// Work: an 8192 x 1024 random image (twelve items per line, as a bitmap
// editor writes it), loaded again and again, in MB of text per second, each
// thread from a file of its own; and
// fltInfo plus fltLoad of every XBM file in DIR (default
// /usr/include/X11/bitmaps, skipped when missing), in files per second. The
// limit of the system for the files is a plain open/read/close loop of the
// same files on the same threads, printed alongside.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "filter/xbmfilter.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- what is measured ----

struct File {
  std::string path;  // on disk, for the default streams
  std::string text;  // the same bytes, for the memory streams
  int32_t width = 0, height = 0;
};

struct Api {
  FltInfoEntry info = nullptr;
  FltLoadEntry load = nullptr;
  FltOpenRoutine kernOpen = nullptr;
  FltCloseRoutine kernClose = nullptr;
};

// ---- the host's memory streams: one file open at a time per thread ----

struct MemStream {
  const std::string *text = nullptr;
  size_t pos = 0;
};

StreamHandle FLT_CALL memOpen(const char *, int32_t, int32_t, FltValue ud) {
  reinterpret_cast<MemStream *>(ud)->pos = 0;
  return 1;
}
int32_t FLT_CALL memRead(StreamHandle, void *buffer, int32_t count, FltValue ud) {
  MemStream *m = reinterpret_cast<MemStream *>(ud);
  const size_t n = std::min(static_cast<size_t>(count), m->text->size() - m->pos);
  std::memcpy(buffer, m->text->data() + m->pos, n);
  m->pos += n;
  return static_cast<int32_t>(n);
}
int32_t FLT_CALL memWrite(StreamHandle, const void *, int32_t, FltValue) { return -1; }
int32_t FLT_CALL memSeek(StreamHandle, int32_t offset, int32_t origin, FltValue ud) {
  MemStream *m = reinterpret_cast<MemStream *>(ud);
  const int64_t to = (origin == FLT_SEEK_CUR ? static_cast<int64_t>(m->pos) : 0) + offset;
  if (to < 0) return -1;
  m->pos = static_cast<size_t>(to);
  return static_cast<int32_t>(to);
}
int32_t FLT_CALL memClose(StreamHandle, FltValue) { return 0; }

int32_t FLT_CALL takeRow(FltValue data, ImageDesc *, const uint8_t *row, uint32_t, int32_t, int32_t,
                         FltValue) {
  *reinterpret_cast<uint32_t *>(data) += row[0];
  return FLT_SUCCESS;
}

// One host thread: its settings block (or none, for the default streams).
struct Host {
  const Api *api;
  bool memory;
  MemStream stream;
  HostSettings settings = fltFreshSettings();
  uint32_t sink = 0;

  Host(const Api *a, bool m) : api(a), memory(m) {
    settings.openRoutine = memOpen;
    settings.readRoutine = memRead;
    settings.writeRoutine = memWrite;
    settings.seekRoutine = memSeek;
    settings.closeRoutine = memClose;
    FltValue ud = reinterpret_cast<FltValue>(&stream);
    settings.openUserData = settings.readUserData = settings.writeUserData = ud;
    settings.seekUserData = settings.closeUserData = ud;
  }

  bool info(const File &f) {
    stream.text = &f.text;
    FileInfo answer{};
    InfoRequest request{};
    request.info = &answer;
    request.settings = memory ? &settings : nullptr;
    request.handle = memory ? memOpen(nullptr, 0, 0, reinterpret_cast<FltValue>(&stream))
                            : api->kernOpen(f.path.c_str(), FLT_OPEN_READ, FLT_MODE_READABLE, 0);
    const int32_t status = api->info(&request);
    if (!memory) api->kernClose(request.handle, 0);
    return status == FLT_SUCCESS && answer.width == f.width && answer.height == f.height;
  }

  bool load(const File &f) {
    stream.text = &f.text;
    ImageDesc image{};
    image.width = f.width;
    image.height = f.height;
    LoadRequest request{};
    request.fileName = memory ? "memory" : f.path.c_str();
    request.image = &image;
    request.rowCallback = takeRow;
    request.callbackData = reinterpret_cast<FltValue>(&sink);
    request.settings = memory ? &settings : nullptr;
    return api->load(&request) == FLT_SUCCESS;
  }
};

// The system's limit for small files: open, read whole, close.
bool plainRead(const File &f) {
  int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  size_t total = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
  close(fd);
  return total == f.text.size();
}

enum class Work { Large, LargeRows, Small, PlainSmall };

// Units of work per second on `threads` threads for `seconds`: MB of text
// for the large image, files for the small ones. Negative on a failure.
double measure(const Api &api, Work work, bool memory, int threads, double seconds,
               const std::vector<File> &larges, const std::vector<File> &small) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, failed{false};
  std::vector<double> units(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  Clock::time_point started, until;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Host host(&api, memory);
      const File &large = larges[static_cast<size_t>(t) % larges.size()];
      ready++;
      while (!go.load()) std::this_thread::yield();
      double done = 0;
      size_t next = static_cast<size_t>(t) * 7;
      while (Clock::now() < until) {
        bool ok = true;
        if (work == Work::Large || work == Work::LargeRows) {
          ok = host.load(large);
          done += static_cast<double>(large.text.size()) / 1e6;
        } else {
          const File &f = small[next++ % small.size()];
          ok = work == Work::PlainSmall ? plainRead(f) : host.info(f) && host.load(f);
          done += 1;
        }
        if (!ok) failed = true;
      }
      units[static_cast<size_t>(t)] = done;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  started = Clock::now();
  until =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (std::thread &th : pool) th.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  if (failed) return -1;
  double total = 0;
  for (double u : units) total += u;
  return total / elapsed;
}

// Microseconds of the first and of the second info + load on threads whose
// stacks lie at addresses the process has not used before; medians.
std::pair<double, double> firstCall(const Api &api, const File &f, int threadsToStart) {
  std::vector<double> first, second;
  std::vector<std::pair<void *, size_t>> stacks;  // kept mapped, so no address comes back
  for (int i = 0; i < threadsToStart; ++i) {
    const size_t size = 1 << 20;
    void *stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) break;
    stacks.emplace_back(stack, size);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, size);
    struct Args {
      const Api *api;
      const File *f;
      double us[2];
    } args{&api, &f, {0, 0}};
    pthread_t thread;
    auto body = [](void *p) -> void * {
      Args *a = static_cast<Args *>(p);
      Host host(a->api, true);
      for (double &us : a->us) {
        const auto t0 = Clock::now();
        if (!host.info(*a->f) || !host.load(*a->f))
          us = -1;
        else
          us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      }
      return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &args) != 0) break;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    first.push_back(args.us[0]);
    second.push_back(args.us[1]);
  }
  for (auto &s : stacks) munmap(s.first, s.second);
  auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(first), median(second)};
}

// ---- set-up ----

// Twelve items per line, or with rowPerLine the module's own layout: one
// line per row, " 0x%02x ," per item.
std::string makeLarge(bool rowPerLine) {
  const int width = 8192, height = 1024;
  std::string t = "#define img_width " + std::to_string(width) + "\n#define img_height " +
                  std::to_string(height) + "\nstatic unsigned char img_bits[] = {";
  const size_t total = static_cast<size_t>(width / 8) * height;
  uint64_t s = 88172645463325252ull;
  char item[8];
  for (size_t i = 0; i < total; i++) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    const unsigned value = static_cast<unsigned>((s * 0x2545F4914F6CDD1Dull) >> 56);
    if (rowPerLine) {
      if (i % (width / 8) == 0) t += "\n";
      std::snprintf(item, sizeof item, " 0x%02x ", value);
      t += item;
      t += i + 1 == total ? "};\n" : ",";
      continue;
    }
    if (i % 12 == 0) t += "\n   ";
    std::snprintf(item, sizeof item, "0x%02x", value);
    t += item;
    t += i + 1 == total ? "};\n" : i % 12 == 11 ? "," : ", ";
  }
  return t;
}

std::string readWhole(const std::string &path) {
  std::string text;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

bool openModule(const std::string &path, Api *api) {
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "xbmscale: %s\n", dlerror());
    return false;
  }
  api->info = reinterpret_cast<FltInfoEntry>(dlsym(lib, "fltInfo"));
  api->load = reinterpret_cast<FltLoadEntry>(dlsym(lib, "fltLoad"));
  // The default streams of the kernel library the module itself brought in.
  api->kernOpen = reinterpret_cast<FltOpenRoutine>(dlsym(lib, "kernOpen"));
  api->kernClose = reinterpret_cast<FltCloseRoutine>(dlsym(lib, "kernClose"));
  return api->info && api->load && api->kernOpen && api->kernClose;
}

// The small files: fltInfo through the module decides which are XBM and
// gives their sizes, so that each load asks for exactly the file's image.
std::vector<File> smallFiles(const Api &api, const std::string &dir) {
  std::vector<File> files;
  DIR *d = opendir(dir.c_str());
  if (!d) return files;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  Host probe(&api, true);
  for (const std::string &name : names) {
    File f;
    f.path = dir + "/" + name;
    f.text = readWhole(f.path);
    probe.stream.text = &f.text;
    FileInfo answer{};
    InfoRequest request{};
    request.info = &answer;
    request.settings = &probe.settings;
    request.handle = 1;
    if (api.info(&request) != FLT_SUCCESS) continue;
    f.width = answer.width;
    f.height = answer.height;
    if (probe.load(f)) files.push_back(f);
  }
  return files;
}

struct Cell {
  std::string work;  // row label
  int threads;
};

}  // namespace

int main(int argc, char **argv) {
  int rounds = 3;
  double seconds = 0.4;
  std::vector<int> threadCounts = {1, 2, 4, 8, 12};
  std::string bitmaps = "/usr/include/X11/bitmaps";
  std::vector<std::pair<std::string, std::string>> modules;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a == "--bitmaps" && i + 1 < argc)
      bitmaps = argv[++i];
    else if (a == "--threads" && i + 1 < argc) {
      threadCounts.clear();
      for (char *p = argv[++i]; *p;) {
        threadCounts.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    } else if (a.find('=') != std::string::npos) {
      modules.emplace_back(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
    } else {
      std::fprintf(stderr,
                   "usage: xbmscale [--rounds N] [--seconds S] [--threads LIST] "
                   "[--bitmaps DIR] NAME=MODULE...\n");
      return 2;
    }
  }
  if (modules.empty()) return std::fprintf(stderr, "xbmscale: no module named\n"), 2;

  // One copy of the large image per thread, as a toolkit's threads load
  // files of their own: threads reading one file would meet in the page
  // cache's bookkeeping of its pages instead.
  const char *tmp = std::getenv("TMPDIR");
  const size_t maxThreads =
      static_cast<size_t>(*std::max_element(threadCounts.begin(), threadCounts.end()));
  std::vector<File> larges(maxThreads), rowLarges(maxThreads);
  auto removeLarges = [&larges, &rowLarges] {
    for (const auto *set : {&larges, &rowLarges})
      for (const File &f : *set)
        if (!f.path.empty()) unlink(f.path.c_str());
  };
  for (auto *set : {&larges, &rowLarges}) {
    const std::string largeText = makeLarge(set == &rowLarges);
    for (File &large : *set) {
      large.text = largeText;
      large.width = 8192;
      large.height = 1024;
      large.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/xbmscale-XXXXXX";
      int fd = mkstemp(large.path.data());
      if (fd < 0 || write(fd, large.text.data(), large.text.size()) !=
                        static_cast<ssize_t>(large.text.size())) {
        std::perror("xbmscale: temporary file");
        removeLarges();
        return 1;
      }
      close(fd);
    }
  }

  // One measurement in a child of its own: the module and its kernel library
  // are loaded there alone, and nothing one module leaves behind meets the other.
  auto inChild = [&](const std::string &module, auto &&fn) -> std::vector<double> {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
      close(pipeFd[0]);
      Api api;
      std::vector<double> out;
      if (openModule(module, &api)) out = fn(api);
      if (write(pipeFd[1], out.data(), out.size() * sizeof(double)) < 0) _exit(1);
      _exit(0);
    }
    close(pipeFd[1]);
    std::vector<double> got;
    double v;
    while (read(pipeFd[0], &v, sizeof v) == sizeof v) got.push_back(v);
    close(pipeFd[0]);
    waitpid(child, nullptr, 0);
    return got;
  };

  struct Row {
    std::string label;
    Work work;
    bool memory;
    const char *unit;
  };
  const std::vector<Row> rows = {
      {"8192x1024 load, default streams", Work::Large, false, "MB/s"},
      {"8192x1024 load, memory streams", Work::Large, true, "MB/s"},
      {"8192x1024 row per line load, default streams", Work::LargeRows, false, "MB/s"},
      {"8192x1024 row per line load, memory streams", Work::LargeRows, true, "MB/s"},
      {"bitmaps info+load, default streams", Work::Small, false, "files/s"},
      {"bitmaps info+load, memory streams", Work::Small, true, "files/s"},
      {"bitmaps open/read/close (system limit)", Work::PlainSmall, false, "files/s"},
  };
  // results[module][row][threads] = values over rounds
  std::map<std::string, std::map<size_t, std::map<int, std::vector<double>>>> results;
  std::map<std::string, std::vector<std::pair<double, double>>> firsts;
  size_t smallCount = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t m = 0; m < modules.size(); ++m) {
      // Alternate the order, so that neither module always runs first.
      const auto &[name, path] = modules[(m + static_cast<size_t>(round)) % modules.size()];
      std::vector<double> got = inChild(path, [&](const Api &api) {
        std::vector<double> out;
        std::vector<File> small = smallFiles(api, bitmaps);
        out.push_back(static_cast<double>(small.size()));
        for (const Row &row : rows) {
          const bool needsSmall = row.work != Work::Large && row.work != Work::LargeRows;
          for (int threads : threadCounts)
            out.push_back(needsSmall && small.empty()
                              ? 0
                              : measure(api, row.work, row.memory, threads, seconds,
                                        row.work == Work::LargeRows ? rowLarges : larges, small));
        }
        const auto fc =
            small.empty() ? std::pair<double, double>{-1, -1} : firstCall(api, small[0], 40);
        out.push_back(fc.first);
        out.push_back(fc.second);
        return out;
      });
      if (got.size() != 1 + rows.size() * threadCounts.size() + 2) {
        std::fprintf(stderr, "xbmscale: %s failed\n", name.c_str());
        removeLarges();
        return 1;
      }
      smallCount = static_cast<size_t>(got[0]);
      size_t k = 1;
      for (size_t r = 0; r < rows.size(); ++r)
        for (int threads : threadCounts) results[name][r][threads].push_back(got[k++]);
      firsts[name].emplace_back(got[k], got[k + 1]);
    }
  }
  removeLarges();

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%d rounds of %.2f s per cell, medians; %zu bitmaps from %s%s\n\n", rounds, seconds,
              smallCount, bitmaps.c_str(), smallCount ? "" : " (none found: those rows are 0)");
  std::printf("| work | module | unit |");
  for (int threads : threadCounts) std::printf(" %d |", threads);
  std::printf(" %d over 1 |\n|---|---|---|", threadCounts.back());
  for (size_t i = 0; i <= threadCounts.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const auto &[name, path] : modules) {
      if (rows[r].work == Work::PlainSmall && name != modules.front().first) continue;
      std::printf("| %s | %s | %s |", rows[r].label.c_str(),
                  rows[r].work == Work::PlainSmall ? "-" : name.c_str(), rows[r].unit);
      for (int threads : threadCounts) std::printf(" %.0f |", median(results[name][r][threads]));
      std::printf(" %.2fx |\n", median(results[name][r][threadCounts.back()]) /
                                    median(results[name][r][threadCounts.front()]));
    }
  }
  // Round by round the modules ran back to back, so the ratio within a round
  // is steady while the machine's speed drifts between rounds.
  if (modules.size() > 1) {
    const std::string &base = modules.front().first;
    for (size_t m = 1; m < modules.size(); ++m) {
      const std::string &name = modules[m].first;
      std::printf(
          "\nMedians of per-round ratios of the rates, %s over %s (above 1: %s is "
          "faster):\n\n| work |",
          name.c_str(), base.c_str(), name.c_str());
      for (int threads : threadCounts) std::printf(" %d |", threads);
      std::printf("\n|---|");
      for (size_t i = 0; i < threadCounts.size(); ++i) std::printf("---|");
      std::printf("\n");
      for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].work == Work::PlainSmall) continue;
        std::printf("| %s |", rows[r].label.c_str());
        for (int threads : threadCounts) {
          const std::vector<double> &a = results[name][r][threads], &b = results[base][r][threads];
          std::vector<double> ratios;
          for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (b[i] > 0) ratios.push_back(a[i] / b[i]);
          std::printf(ratios.empty() ? " - |" : " %.2f |", ratios.empty() ? 0 : median(ratios));
        }
        std::printf("\n");
      }
    }
  }
  std::printf(
      "\nFirst info + load on a thread with a fresh stack, and its second (us, medians):\n");
  for (const auto &[name, path] : modules) {
    std::vector<double> f, s;
    for (auto &p : firsts[name]) {
      f.push_back(p.first);
      s.push_back(p.second);
    }
    std::printf("  %s: first %.1f, second %.1f, difference %.1f\n", name.c_str(), median(f),
                median(s), median(f) - median(s));
  }
  return 0;
}
