// The writable-memory test on Linux: a cache of the process's writable
// mappings, read from /proc/self/maps, and the kernel's word for what it does
// not hold.
#include "platform/compiler.h"
#include "platform/internal.h"
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// ---- writable memory ----
//
// The test is asked once per line read and once per row decoded, nearly
// always about the module's own heap blocks and stack, so that answer must
// come without a system call. A table of the process's writable mappings,
// read from /proc/self/maps, serves as a cache. Readers search it under a
// sequence counter and take no lock (the table is stored with release and
// read with acquire order, so a reader that sees any new value also sees the
// counter changed). A small range the table does not cover is put to the
// kernel for its pages alone, and pages it confirms join the table; what it
// refuses, and larger ranges, make the caller re-read the maps under a mutex
// and answer from what it read, so null, garbage, read-only and unmapped
// memory is always refused.
//
// A hit is trusted: memory that the program unmaps or write-protects after
// it was seen writable is still taken as writable until a refused range
// re-reads the maps. Confirming every hit with the kernel would cost a system call per
// line on every thread but the main one (their heaps and stacks are anonymous
// mappings like any other), and the memory the module asks about is its own,
// live for the whole call. Without /proc the kernel's word is all there is:
// a request to make the pages ready for writing, which fails on unmapped or
// read-only memory and changes no byte.

namespace {

enum : uint32_t {
  kRangeCapacity = 4096,  // merged writable ranges; each thread stack is one
  kPopulatePages = 16,    // confirm larger ranges without faulting pages in
};

struct WritableRange {  // both fields are read and written atomically
  uintptr_t start;
  uintptr_t end;
};

WritableRange ranges[kRangeCapacity];
uint32_t rangeCount;
uint32_t tableSequence;  // odd while the table is rewritten
// Hints for the search, kept by each thread for itself (no cache line that
// another core writes), by a hash of the address's page, so that a thread's
// stack buffers and its heap blocks each keep a hint of their own. The
// model of PLAT_THREAD_LOCAL, because hosts load the module with dlopen.
enum : uint32_t { kHintBits = 2 };
PLAT_THREAD_LOCAL uint32_t coveringHints[1u << kHintBits];

uint32_t hintIndex(uintptr_t address) {
  return static_cast<uint32_t>((static_cast<uint64_t>(address >> 12) * 0x9E3779B97F4A7C15ull) >>
                               (64 - kHintBits));
}

pthread_mutex_t refreshLock = PTHREAD_MUTEX_INITIALIZER;
int32_t populateSupport;  // 0 not yet known, 1 the kernel has the request, 2 it has not

enum Coverage { kUncovered, kCovered, kTableBusy };

uintptr_t pageSize() {
  static uintptr_t size;
  uintptr_t known = platAtomicLoad(&size, PLAT_RELAXED);
  if (!known) {
    long answer = sysconf(_SC_PAGESIZE);
    known = answer > 0 ? static_cast<uintptr_t>(answer) : 4096;
    platAtomicStore(&size, known, PLAT_RELAXED);
  }
  return known;
}

Coverage searchTable(uintptr_t start, uintptr_t end) {
  uint32_t sequence = platAtomicLoad(&tableSequence, PLAT_ACQUIRE);
  if (sequence & 1) return kTableBusy;
  uint32_t count = platAtomicLoad(&rangeCount, PLAT_ACQUIRE);
  // The same few buffers are asked about again and again: try the range that
  // last answered for an address like this one before searching. The hint is
  // only an index; the range it names is read under the sequence counter like
  // any other.
  uint32_t *hintSlot = &coveringHints[hintIndex(start)];
  uint32_t hint = platAtomicLoad(hintSlot, PLAT_RELAXED);
  if (hint < count && platAtomicLoad(&ranges[hint].start, PLAT_ACQUIRE) <= start &&
      platAtomicLoad(&ranges[hint].end, PLAT_ACQUIRE) >= end) {
    if (platAtomicLoad(&tableSequence, PLAT_RELAXED) != sequence) return kTableBusy;
    return kCovered;
  }
  uint32_t low = 0, high = count;  // first range that starts after start
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (platAtomicLoad(&ranges[mid].start, PLAT_ACQUIRE) <= start) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  uintptr_t reached = start;
  uint32_t first = low ? low - 1 : 0;
  for (uint32_t i = first; i < count && reached < end; ++i) {
    if (platAtomicLoad(&ranges[i].start, PLAT_ACQUIRE) > reached) break;
    uintptr_t rangeEnd = platAtomicLoad(&ranges[i].end, PLAT_ACQUIRE);
    if (rangeEnd > reached) reached = rangeEnd;
  }
  if (platAtomicLoad(&tableSequence, PLAT_RELAXED) != sequence) return kTableBusy;
  if (reached < end) return kUncovered;
  if (hint != first) platAtomicStore(hintSlot, first, PLAT_RELAXED);
  return kCovered;
}

// Asks the kernel to make the pages ready for writing (no byte changes):
// true when it did. Whether the kernel has the request at all is learnt from
// the first answer instead of from a request of its own beforehand, which
// would cost a process's first call a system call more. A kernel that has
// the request answers EINVAL only for mappings it
// cannot populate (device memory); only then does a page of this library's
// own tell the two apart.
bool populatePages(uintptr_t first, uintptr_t length) {
  if (madvise(reinterpret_cast<void *>(first), length, MADV_POPULATE_WRITE) == 0) {
    platAtomicStore(&populateSupport, 1, PLAT_RELAXED);
    return true;
  }
  if (errno == EINVAL && platAtomicLoad(&populateSupport, PLAT_RELAXED) == 0) {
    static char probe;  // in a writable page of this library
    uintptr_t page = reinterpret_cast<uintptr_t>(&probe) & ~(pageSize() - 1);
    const bool has = madvise(reinterpret_cast<void *>(page), pageSize(), MADV_POPULATE_WRITE) == 0;
    platAtomicStore(&populateSupport, has ? 1 : 2, PLAT_RELAXED);
  }
  return false;
}

bool populateMissing() { return platAtomicLoad(&populateSupport, PLAT_RELAXED) == 2; }

// Whether the kernel sees [start, end) as writable memory. Larger ranges, or a
// kernel without the request, are only checked for being mapped, so that no
// page is faulted in needlessly.
bool confirmWithKernel(uintptr_t start, uintptr_t end) {
  uintptr_t page = pageSize();
  uintptr_t first = start & ~(page - 1);
  uintptr_t length = end - first;
  if (length <= kPopulatePages * page && !populateMissing()) {
    if (populatePages(first, length)) return true;
    if (!populateMissing()) return false;
  }
  unsigned char resident[256];
  for (uintptr_t at = first; at < end;) {
    uintptr_t chunk = end - at < sizeof resident * page ? end - at : sizeof resident * page;
    if (mincore(reinterpret_cast<void *>(at), chunk, resident) != 0 && errno == ENOMEM)
      return false;
    at += chunk;
  }
  return true;
}

uintptr_t parseHex(const char **text) {
  uintptr_t value = 0;
  for (const char *p = *text;; ++p) {
    char c = *p;
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      *text = p;
      return value;
    }
    value = value << 4 | static_cast<uintptr_t>(digit);
  }
}

// What a re-read of the maps gathers: the new table, and whether the range
// asked about is covered by writable mappings.
struct MapsScan {
  WritableRange found[kRangeCapacity];
  uint32_t count;
  uintptr_t reached;  // how far from the asked start writable mappings reach
};

void scanLine(MapsScan *scan, const char *line, size_t length) {
  const char *p = line;
  uintptr_t start = parseHex(&p);
  if (*p++ != '-') return;
  uintptr_t end = parseHex(&p);
  if (*p++ != ' ' || length < static_cast<size_t>(p - line) + 4 || p[1] != 'w' || end <= start)
    return;
  if (start <= scan->reached && end > scan->reached) scan->reached = end;
  WritableRange *last = scan->count ? &scan->found[scan->count - 1] : nullptr;
  if (last && last->end == start) {
    last->end = end;
  } else if (scan->count < kRangeCapacity) {
    scan->found[scan->count++] = WritableRange{start, end};
  }
}

// Makes found[0..count) the table, for readers that search without a lock.
// The caller holds refreshLock.
void publishTable(const WritableRange *found, uint32_t count) {
  uint32_t sequence = platAtomicLoad(&tableSequence, PLAT_RELAXED);
  platAtomicStore(&tableSequence, sequence + 1, PLAT_RELAXED);
  for (uint32_t i = 0; i < count; ++i) {
    platAtomicStore(&ranges[i].start, found[i].start, PLAT_RELEASE);
    platAtomicStore(&ranges[i].end, found[i].end, PLAT_RELEASE);
  }
  platAtomicStore(&rangeCount, count, PLAT_RELEASE);
  platAtomicStore(&tableSequence, sequence + 2, PLAT_RELEASE);
}

// Re-reads the maps, publishes the new table and answers for the range:
// 1 writable, 0 not, -1 when the maps cannot be read.
int32_t refreshTable(uintptr_t start, uintptr_t end) {
  pthread_mutex_lock(&refreshLock);
  static MapsScan scan;  // large; only ever used under refreshLock
  scan.count = 0;
  scan.reached = start;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  bool complete = fd >= 0;
  char chunk[4096], line[80];  // a longer line is cut: only addresses and permissions matter
  size_t used = 0;
  while (complete) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        line[used] = '\0';
        scanLine(&scan, line, used);
        used = 0;
      } else if (used < sizeof line - 1) {
        line[used++] = chunk[i];
      }
    }
  }
  if (fd >= 0) close(fd);
  if (complete) publishTable(scan.found, scan.count);
  int32_t verdict = complete ? scan.reached >= end : -1;
  pthread_mutex_unlock(&refreshLock);
  return verdict;
}

// Joins added to the table in place, between the sequence counter's odd and
// even values, so that readers searching meanwhile start over: the ranges it
// overlaps or touches become one, the others move up or down by the
// difference. Ranges are sorted by start and apart, and stay so; when the
// table is full, the last one goes. The caller holds refreshLock.
void addRange(WritableRange added) {
  const uint32_t count = platAtomicLoad(&rangeCount, PLAT_RELAXED);
  uint32_t low = 0;  // the first range that reaches added
  while (low < count && platAtomicLoad(&ranges[low].end, PLAT_RELAXED) < added.start) ++low;
  uint32_t high = low;  // past the last range that added reaches
  while (high < count && platAtomicLoad(&ranges[high].start, PLAT_RELAXED) <= added.end) ++high;
  WritableRange joined = added;
  if (high > low) {
    const uintptr_t firstStart = platAtomicLoad(&ranges[low].start, PLAT_RELAXED);
    const uintptr_t lastEnd = platAtomicLoad(&ranges[high - 1].end, PLAT_RELAXED);
    if (firstStart < joined.start) joined.start = firstStart;
    if (lastEnd > joined.end) joined.end = lastEnd;
  }
  // Ranges from high on move to low + 1 on; past the capacity they drop.
  uint32_t made = count - (high - low) + 1;
  if (made > kRangeCapacity) made = kRangeCapacity;
  auto move = [](uint32_t to, uint32_t from) {
    platAtomicStore(&ranges[to].start, platAtomicLoad(&ranges[from].start, PLAT_RELAXED),
                    PLAT_RELEASE);
    platAtomicStore(&ranges[to].end, platAtomicLoad(&ranges[from].end, PLAT_RELAXED), PLAT_RELEASE);
  };
  const uint32_t sequence = platAtomicLoad(&tableSequence, PLAT_RELAXED);
  platAtomicStore(&tableSequence, sequence + 1, PLAT_RELAXED);
  if (high == low) {
    for (uint32_t to = made - 1; to > low; --to) move(to, to - 1);
  } else {
    for (uint32_t to = low + 1; to < made; ++to) move(to, to + high - low - 1);
  }
  if (low < made) {
    platAtomicStore(&ranges[low].start, joined.start, PLAT_RELEASE);
    platAtomicStore(&ranges[low].end, joined.end, PLAT_RELEASE);
  }
  platAtomicStore(&rangeCount, made, PLAT_RELEASE);
  platAtomicStore(&tableSequence, sequence + 2, PLAT_RELEASE);
}

// A small range the table does not hold is nearly always a new thread's
// stack or a new heap block: the kernel is asked about its pages alone (a
// request that makes them ready for writing and changes no byte), and pages
// it confirms join the table, so that a new thread costs one such request
// instead of a re-read of every mapping of the process. false when the kernel
// has no such request, refuses it, or the range is large; the maps decide then.
bool confirmPages(uintptr_t start, uintptr_t end) {
  const uintptr_t page = pageSize();
  const uintptr_t first = start & ~(page - 1);
  if (end - first > kPopulatePages * page || end > UINTPTR_MAX - page || populateMissing())
    return false;
  const uintptr_t last = (end + page - 1) & ~(page - 1);
  if (!populatePages(first, last - first)) return false;

  pthread_mutex_lock(&refreshLock);
  // Another thread may have added these pages meanwhile; a table that did
  // not change is not published again, so that searches on other threads do
  // not start over for nothing.
  if (searchTable(first, last) == kCovered) {
    pthread_mutex_unlock(&refreshLock);
    return true;
  }
  addRange(WritableRange{first, last});
  pthread_mutex_unlock(&refreshLock);
  return true;
}

}  // namespace

bool platIsWritable(const void *address, size_t size) {
  uintptr_t start, end;
  const PlatWritableAsk ask = platWritableRange(address, size, &start, &end);
  if (ask != PLAT_ASK_LOOK) return ask == PLAT_ASK_PASSED;
  // A table being rewritten is searched again once the writer is done; a
  // search that gave up on it would ask the kernel and rewrite it in turn.
  Coverage coverage = searchTable(start, end);
  for (int32_t tries = 0; coverage == kTableBusy && tries < 1000; ++tries) {
    platSpinPause();
    coverage = searchTable(start, end);
  }
  if (coverage == kCovered || confirmPages(start, end)) return true;
  int32_t verdict = refreshTable(start, end);
  if (verdict >= 0) return verdict == 1;
  // Without the maps only the kernel's word is left.
  return confirmWithKernel(start, end);
}

void platWritableHoldForFork(bool hold) {
  if (hold)
    pthread_mutex_lock(&refreshLock);
  else
    pthread_mutex_unlock(&refreshLock);
}
