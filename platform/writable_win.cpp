// The writable-memory test on Windows: a query of the range's pages
// (committed, with a writable protection, no guard page), behind a cache of
// regions already found writable.
//
// The system's own test of a range touches every page and can swallow a
// stack's guard page, after which the thread dies on its next stack growth;
// it also races with another thread that changes the mapping. A query of
// the pages changes nothing and touches nothing.
//
// The reader asks once per line and once per row, nearly always about the
// module's own heap blocks and stack, and a query costs a system call; so a
// table of regions found writable answers first. Each entry is one word
// (first and end page), read and written atomically, so searches take no
// lock. A range the table does not cover is queried: when every region it
// touches is writable, those regions join the table (a full table replaces
// its entries in turn); when one is not, the answer is no and the table is
// emptied, as memory was unmapped or protected since it was filled.
//
// A hit is trusted: memory that the program frees or write-protects after it
// was found writable is still taken as writable until a refused range
// empties the table. Querying on every hit would cost a system call per
// line, and the memory the module asks about is its own, live for the call.
#include "platform/compiler.h"
#include "platform/internal.h"
#include "platform/platform.h"

#include <windows.h>

static_assert(sizeof(void *) == 4, "page numbers of both ends fit one entry");

namespace {

enum : uint32_t { kEntries = 64, kPageBits = 12 };

alignas(8) uint64_t regions[kEntries];  // first page << 32 | end page; 0 when free
uint32_t entriesUsed;                   // entries from here on were never filled
uint32_t nextVictim;                    // the entry a full table replaces next

constexpr DWORD kWritable =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool covered(uintptr_t start, uintptr_t end) {
  const uint32_t used = platAtomicLoad(&entriesUsed, PLAT_ACQUIRE);
  for (uint32_t i = 0; i < used; ++i) {
    const uint64_t entry = platAtomicLoad(&regions[i], PLAT_RELAXED);
    const uintptr_t first = static_cast<uintptr_t>(entry >> 32) << kPageBits;
    const uint64_t last = (entry & 0xffffffffu) << kPageBits;
    if (entry && first <= start && end <= last) return true;
  }
  return false;
}

void remember(uintptr_t base, uintptr_t size) {
  const uint64_t entry = static_cast<uint64_t>(base >> kPageBits) << 32 |
                         ((static_cast<uint64_t>(base) + size) >> kPageBits);
  uint32_t used = platAtomicLoad(&entriesUsed, PLAT_ACQUIRE);
  for (uint32_t i = 0; i < used; ++i) {
    uint64_t empty = 0;
    if (platAtomicCompareExchange(&regions[i], &empty, entry, PLAT_RELEASE)) return;
    if (empty == entry) return;
  }
  while (used < kEntries) {
    if (platAtomicCompareExchange(&entriesUsed, &used, used + 1, PLAT_RELEASE)) {
      platAtomicStore(&regions[used], entry, PLAT_RELEASE);
      return;
    }
  }
  const uint32_t victim = platAtomicAdd<uint32_t>(&nextVictim, 1, PLAT_RELAXED) % kEntries;
  platAtomicStore(&regions[victim], entry, PLAT_RELEASE);
}

void forgetAll(void) {
  const uint32_t used = platAtomicLoad(&entriesUsed, PLAT_ACQUIRE);
  for (uint32_t i = 0; i < used; ++i) platAtomicStore<uint64_t>(&regions[i], 0, PLAT_RELEASE);
}

// Queries the regions from start to end; true when each is writable, and
// then each joins the table.
bool queryRange(uintptr_t start, uintptr_t end) {
  for (uintptr_t at = start; at < end;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void *>(at), &info, sizeof info) != sizeof info)
      return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    if (info.State != MEM_COMMIT || (info.Protect & kWritable) == 0 ||
        (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 || info.RegionSize == 0)
      return false;
    remember(base, info.RegionSize);
    at = base + info.RegionSize;
    if (at <= base) break;  // the region ends the address space
  }
  return true;
}

}  // namespace

bool platIsWritable(const void *address, size_t size) {
  uintptr_t start, end;
  const PlatWritableAsk ask = platWritableRange(address, size, &start, &end);
  if (ask != PLAT_ASK_LOOK) return ask == PLAT_ASK_PASSED;
  if (covered(start, end)) return true;
  // Several regions each joined the table, none alone covers the range; the
  // query answers again next time.
  if (queryRange(start, end)) return true;
  forgetAll();
  return false;
}
