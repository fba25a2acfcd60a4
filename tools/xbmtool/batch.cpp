#include "batch.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "report.h"

namespace xbmtool {

namespace {

using Clock = std::chrono::steady_clock;

const auto kQuietStart =
    std::chrono::milliseconds(500);  // a batch shorter than this shows no progress
const auto kProgressStep = std::chrono::milliseconds(100);

// What the threads share: the next item to take, and under `lock` the
// results not yet reported and the progress line.
struct BatchState {
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<char> done;
  std::vector<Problem> problems;  // of failed items until reported
  size_t reported = 0;            // items before this one are reported
  size_t finished = 0;
  size_t failed = 0;
  bool progress = false;
  bool progressShown = false;
  Clock::time_point start, lastProgress;
};

void eraseProgress(BatchState &s) {
  if (!s.progressShown) return;
  fputs("\r\033[K", stderr);
  s.progressShown = false;
}

void finishItem(BatchState &s, size_t item, bool ok, Problem &problem) {
  std::lock_guard<std::mutex> hold(s.lock);
  s.done[item] = ok ? 1 : 2;
  if (!ok) s.problems[item] = std::move(problem);
  s.finished++;
  while (s.reported < s.count && s.done[s.reported]) {
    if (s.done[s.reported] == 2) {
      eraseProgress(s);
      report(s.problems[s.reported]);
      s.problems[s.reported] = Problem();
      s.failed++;
    }
    s.reported++;
  }
  if (!s.progress || s.finished == s.count) return;
  Clock::time_point now = Clock::now();
  if (now - s.start < kQuietStart || (s.progressShown && now - s.lastProgress < kProgressStep))
    return;
  fprintf(stderr, "\rxbmtool: converted %zu of %zu files\033[K", s.finished, s.count);
  s.progressShown = true;
  s.lastProgress = now;
}

void worker(BatchState &s, const std::function<bool(size_t, Problem &)> &work) {
  for (;;) {
    size_t item = s.next.fetch_add(1);
    if (item >= s.count) return;
    Problem problem;
    bool ok;
    try {
      ok = work(item, problem);
    } catch (const std::bad_alloc &) {
      problem.what = "out of memory";
      ok = false;
    }
    finishItem(s, item, ok, problem);
  }
}

}  // namespace

size_t runBatch(size_t count, unsigned jobs, bool progress,
                const std::function<bool(size_t, Problem &)> &work) {
  BatchState s;
  s.count = count;
  s.done.assign(count, 0);
  s.problems.resize(count);
  s.progress = progress;
  s.start = Clock::now();
  size_t threads = std::min<size_t>(jobs ? jobs : 1, count);
  std::vector<std::thread> pool;
  // This thread works too; the others start only when there is more than one job.
  for (size_t t = 1; t < threads; t++) {
    try {
      pool.emplace_back(worker, std::ref(s), std::cref(work));
    } catch (const std::system_error &) {
      break;  // fewer threads then; the items are shared out all the same
    }
  }
  worker(s, work);
  for (std::thread &t : pool) t.join();
  eraseProgress(s);
  fflush(stderr);
  return s.failed;
}

unsigned availableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace xbmtool
