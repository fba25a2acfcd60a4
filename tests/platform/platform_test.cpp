// The platform layer's basic services.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/loader.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/window.h"

namespace {

// Sets TMPDIR (or unsets it) for the life of the record.
class TmpDir {
 public:
  explicit TmpDir(const std::optional<std::string> &value) {
    // Copied into a string at once, because the setenv or unsetenv below may invalidate the
    // pointer getenv returned.
    if (const char *old = getenv("TMPDIR")) saved_ = old;
    if (value) {
      setenv("TMPDIR", value->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ~TmpDir() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  // Empty means the variable was not set, which differs from being set to an empty string; the
  // destructor unsets it in the first case and restores the text in the second.
  std::optional<std::string> saved_;
};

std::string tempPath() {
  char buffer[260];
  uint32_t n = platTempPath(sizeof buffer, buffer);
  return std::string(buffer, n);
}

TEST(PlatformTempPath, ComesFromTmpDirWithOneFinalSlash) {
  const std::string fits = "/" + std::string(257, 'a');     // 259 bytes with the slash added
  const std::string tooLong = "/" + std::string(258, 'a');  // 260 with the slash: no terminator
  // Already ends in a slash, so none is added: 259 characters and the terminator fill the 260-byte
  // buffer exactly. One character more gives the /tmp/ fallback.
  const std::string fullWithSlash = "/" + std::string(257, 'a') + "/";
  const struct {
    const char *name;
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {"unset", std::nullopt, "/tmp/"},
      {"empty", "", "/tmp/"},
      {"without slash", "/var/tmp", "/var/tmp/"},
      {"with slash", "/var/tmp/", "/var/tmp/"},
      {"root", "/", "/"},
      {"longest that fits", fits, fits + "/"},
      {"longest with its slash", fullWithSlash, fullWithSlash},
      {"too long", tooLong, "/tmp/"},
      {"too long with slash", tooLong + "/", "/tmp/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so each case starts from the original environment.
    TmpDir env(c.tmpdir);
    EXPECT_EQ(tempPath(), c.expected);
  }
}

// A short buffer yields the size including the terminator, 10, while success yields the length
// without it, 9. A result smaller than the buffer's size therefore means the path was written. A
// zero size or a null buffer gives 0, not the needed size.
TEST(PlatformTempPath, ReportsTheSizeItNeeds) {
  TmpDir env(std::string("/var/tmp"));
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(platTempPath(9, buffer), 10u) << "9 characters and the terminator";
  EXPECT_EQ(buffer[0], '#') << "a short buffer is not written";
  EXPECT_EQ(platTempPath(10, buffer), 9u);
  EXPECT_STREQ(buffer, "/var/tmp/");
  EXPECT_EQ(platTempPath(0, buffer), 0u);
  EXPECT_EQ(platTempPath(16, nullptr), 0u);

  // Arms exactly two failures: the next two calls answer 0 and leave the buffer alone, and the
  // third works again.
  platTestFailTempPath(2);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(platTempPath(sizeof buffer, buffer), 0u);
  EXPECT_EQ(platTempPath(sizeof buffer, buffer), 0u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(platTempPath(sizeof buffer, buffer), 9u);
}

// A private anonymous mapping of whole pages, unmapped at the end.
struct Mapping {
  // The mapping can fail, so tests compare address with MAP_FAILED before using it. An object must
  // not be copied, since each copy would unmap the same pages.
  explicit Mapping(size_t pages, int protection) : size(pages * size_t(getpagesize())) {
    address =
        static_cast<char *>(mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Mapping() {
    if (address != MAP_FAILED) munmap(address, size);
  }
  size_t size;
  char *address;
};

// The size matters as well as the address. Zero bytes at a real address count as writable even in
// read-only memory, but null is refused at any size. A range whose end passes the top of the
// address space is refused: UINTPTR_MAX - 3 leaves room for 4 bytes, not 8.
TEST(PlatformWritable, TellsWritableMemoryFromTheRest) {
  char stack[64];
  static char data[64];
  std::vector<char> heap(1000);
  Mapping readOnly(1, PROT_READ), none(1, PROT_NONE);
  ASSERT_NE(readOnly.address, MAP_FAILED);
  ASSERT_NE(none.address, MAP_FAILED);
  const char *literal = "a string literal";
  const struct {
    const char *name;
    const void *address;
    size_t size;
    int32_t expected;
  } cases[] = {
      {"stack", stack, sizeof stack, 1},
      {"static data", data, sizeof data, 1},
      {"heap", heap.data(), heap.size(), 1},
      {"null", nullptr, 10, 0},
      {"null, nothing", nullptr, 0, 0},
      {"string literal", literal, 5, 0},
      {"string literal, nothing", literal, 0, 1},
      {"read-only mapping", readOnly.address, 1, 0},
      {"inaccessible mapping", none.address, readOnly.size, 0},
      {"range that wraps", stack, SIZE_MAX, 0},
      {"range that wraps at the top", reinterpret_cast<void *>(UINTPTR_MAX - 3), 8, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(platIsWritable(c.address, c.size) != 0, c.expected != 0) << c.name;
  }

  // The armed fault is used up by one call, so the same address is accepted again right after.
  platTestFailWritable(1);
  EXPECT_EQ(platIsWritable(heap.data(), 1), 0) << "armed fault";
  EXPECT_NE(platIsWritable(heap.data(), 1), 0);
}

// Mappings made after the table was first read are found as they are.
TEST(PlatformWritable, FindsMappingsMadeLater) {
  const size_t page = size_t(getpagesize());
  std::vector<char> heap(100);
  // Makes sure the table has been read before the mappings below exist.
  ASSERT_NE(platIsWritable(heap.data(), heap.size()), 0);

  Mapping two(2, PROT_READ | PROT_WRITE);
  ASSERT_NE(two.address, MAP_FAILED);
  ASSERT_EQ(mprotect(two.address + page, page, PROT_READ), 0);
  // Starts 8 bytes before the page border: 8 bytes end exactly at it, while 16 bytes take in 8 of
  // the read-only page.
  char *across = two.address + page - 8;
  EXPECT_EQ(platIsWritable(across, 16), 0) << "runs into a read-only page";
  EXPECT_NE(platIsWritable(across, 8), 0) << "ends where the writable page ends";
  EXPECT_NE(platIsWritable(two.address, page), 0);

  Mapping gone(1, PROT_READ | PROT_WRITE);
  ASSERT_NE(gone.address, MAP_FAILED);
  ASSERT_EQ(munmap(gone.address, gone.size), 0);
  EXPECT_EQ(platIsWritable(gone.address, 1), 0) << "unmapped";
  // Tells the destructor that there is nothing left to unmap; a second munmap could hit a newer
  // mapping at the same address.
  gone.address = static_cast<char *>(MAP_FAILED);
}

// Pages confirmed one at a time join the table in any order: before, after
// and between ranges it holds, touching them or not. The pages around stay
// refused, so no join reached past what was confirmed.
TEST(PlatformWritable, JoinsConfirmedPagesWithoutReachingPast) {
  const size_t page = size_t(getpagesize());
  Mapping m(7, PROT_READ);
  ASSERT_NE(m.address, MAP_FAILED);
  // Refused: the table is read afresh, without these pages (nor any stale
  // range of memory unmapped before at these addresses).
  ASSERT_EQ(platIsWritable(m.address + 3 * page, 1), 0);
  // Only the middle five pages become writable; pages 0 and 6 stay read-only as borders on both
  // sides.
  ASSERT_EQ(mprotect(m.address + page, 5 * page, PROT_READ | PROT_WRITE), 0);
  // Page 3 stands alone, 1 and 5 lie before and after it without touching, 2 then closes the gap
  // between 1 and 3, and 4 the one between 3 and 5.
  for (int at : {3, 1, 5, 2, 4}) EXPECT_NE(platIsWritable(m.address + at * page, 8), 0) << at;
  EXPECT_NE(platIsWritable(m.address + page, 5 * page), 0) << "pages 1 to 5";
  EXPECT_EQ(platIsWritable(m.address + 6 * page - 8, 16), 0) << "into page 6";
  EXPECT_EQ(platIsWritable(m.address + page - 8, 16), 0) << "from page 0";
  EXPECT_EQ(platIsWritable(m.address + 6 * page, 1), 0) << "page 6";
}

TEST(PlatformThreadId, DistinctPerThreadAndStable) {
  uint32_t mainId = platCurrentThreadId();
  EXPECT_NE(mainId, 0u);
  EXPECT_EQ(platCurrentThreadId(), mainId);

  constexpr int kThreads = 4;
  std::vector<uint32_t> ids(kThreads);
  std::vector<FltValue> handles(kThreads);
  std::vector<FltValue> modules(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t id = platCurrentThreadId();
      // An unstable id is stored as 0, which the check after the join rejects. Each thread writes
      // only its own elements, so no lock is needed.
      ids[size_t(t)] = id == platCurrentThreadId() ? id : 0;
      handles[size_t(t)] = platCurrentThread();
      modules[size_t(t)] = platMainModule();
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(ids[size_t(t)], 0u);
    EXPECT_NE(ids[size_t(t)], mainId);
    for (int u = 0; u < t; ++u) EXPECT_NE(ids[size_t(t)], ids[size_t(u)]);
    // Unlike the ids, the thread handle and the main module have the same value in every thread.
    EXPECT_EQ(handles[size_t(t)], platCurrentThread());
    EXPECT_EQ(modules[size_t(t)], platMainModule());
  }
  EXPECT_NE(platMainModule(), 0u);
}

TEST(PlatformThreadId, ForkedChildHasItsOwn) {
  // Asked before the fork, so that an id remembered from the parent would be caught if the child
  // answered with it.
  uint32_t parentId = platCurrentThreadId();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint32_t id = platCurrentThreadId();
    // The child reports through its exit status and leaves with _exit, so it runs neither the
    // remaining tests nor the parent's exit handlers.
    _exit(id != parentId && id == uint32_t(syscall(SYS_gettid)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PlatformAtomics, AnswerTheNewValue) {
  volatile int32_t word = 5;
  EXPECT_EQ(platAtomicIncrement(&word), 6);
  EXPECT_EQ(platAtomicDecrement(&word), 5);
  word = INT32_MAX - 1;
  EXPECT_EQ(platAtomicIncrement(&word), INT32_MAX);
}

}  // namespace
