#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "formats.h"
#include "stdstreams.h"

namespace xbmtool {

namespace {

// A descriptor for reading the input, refused when it is a directory.
int openForReading(const std::string &path, Problem &problem) {
  problem.file = inputName(path);
  int fd;
  if (path == "-") {
    fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  } else {
    do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    problem.what = "the file cannot be opened: " + describeErrno(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    problem.what = "is a directory";
    return -1;
  }
  return fd;
}

}  // namespace

std::string inputName(const std::string &path) { return path == "-" ? kStandardInputName : path; }

std::string openablePath(const std::string &path) { return path == "-" ? "/proc/self/fd/0" : path; }

namespace {

// Whether the input can be read only once, from one stat of it; `found`
// says whether `st` holds the input's.
bool streamByStat(const std::string &path, struct stat &st, bool &found) {
  found = stat(openablePath(path).c_str(), &st) == 0;
  if (!found) return path == "-";
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

bool isStreamInput(const std::string &path) {
  struct stat st;
  bool found;
  return streamByStat(path, st, found);
}

size_t InputBytes::copy(uint64_t offset, void *to, size_t count) const {
  uint8_t *out = static_cast<uint8_t *>(to);
  size_t done = 0;
  while (done < count && offset < size) {
    size_t within = static_cast<size_t>(offset % kBlock);
    size_t part =
        static_cast<size_t>(std::min<uint64_t>({count - done, kBlock - within, size - offset}));
    memcpy(out + done, blocks[static_cast<size_t>(offset / kBlock)].get() + within, part);
    done += part;
    offset += part;
  }
  return done;
}

const uint64_t kHeldInputLimit = uint64_t(256) << 20;

namespace {

// One stream input of the run, shared by its uses.
struct StreamEntry {
  std::mutex lock;  // taken for reading; a second use waits for the first's read
  int uses = 0;     // planned uses not yet ended
  bool opened = false;
  bool failed = false;
  Problem failure;  // why it could not be opened or read, served to every use
  int fd = -1;      // until a reader takes it, or it is held whole
  std::string head;
  std::shared_ptr<InputBytes> whole;
  StreamEntry() = default;
  StreamEntry(const StreamEntry &) = delete;
  StreamEntry &operator=(const StreamEntry &) = delete;
  // An input no reader took (its conversion was refused) is closed here.
  ~StreamEntry() {
    if (fd >= 0) close(fd);
  }
};

std::mutex streamsLock;
std::map<std::string, int> planned;
std::map<std::string, std::shared_ptr<StreamEntry>> streams;

std::shared_ptr<StreamEntry> entryOf(const std::string &path) {
  std::lock_guard<std::mutex> hold(streamsLock);
  std::shared_ptr<StreamEntry> &entry = streams[path];
  if (!entry) {
    entry = std::make_shared<StreamEntry>();
    auto plan = planned.find(path);
    entry->uses = plan == planned.end() ? 0 : plan->second;
  }
  return entry;
}

// Under the entry's lock.
bool failWith(StreamEntry &e, const std::string &path, const std::string &what, Problem &problem) {
  if (e.fd >= 0) close(e.fd);
  e.fd = -1;
  e.failed = true;
  e.failure = Problem{inputName(path), what, 0};
  problem = e.failure;
  return false;
}

// Opens the input and reads its head, once; under the entry's lock.
bool openEntry(StreamEntry &e, const std::string &path, Problem &problem) {
  if (e.failed) {
    problem = e.failure;
    return false;
  }
  if (e.opened) return true;
  e.opened = true;
  e.fd = openForReading(path, problem);
  if (e.fd < 0) return failWith(e, path, problem.what, problem);
  unsigned char head[kStreamHeadBytes];
  size_t got = 0;
  for (size_t need; got < (need = magicBytesNeeded(head, got));) {
    ssize_t n = read(e.fd, head + got, need - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return failWith(
          e, path,
          errno == EISDIR ? "is a directory" : "the file cannot be read: " + describeErrno(errno),
          problem);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  e.head.assign(reinterpret_cast<char *>(head), got);
  return true;
}

// Reads the rest after the head; under the entry's lock.
bool holdEntry(StreamEntry &e, const std::string &path, uint64_t limit, const std::string &why,
               Problem &problem) {
  if (!openEntry(e, path, problem)) return false;
  if (e.whole) return true;
  auto bytes = std::make_shared<InputBytes>();
  std::string error;
  try {
    bool more = e.fd >= 0;
    auto append = [&](const void *data, size_t count) {
      const uint8_t *from = static_cast<const uint8_t *>(data);
      while (count > 0) {
        size_t within = static_cast<size_t>(bytes->size % InputBytes::kBlock);
        if (within == 0) bytes->blocks.emplace_back(new uint8_t[InputBytes::kBlock]);
        size_t part = std::min(count, InputBytes::kBlock - within);
        memcpy(bytes->blocks.back().get() + within, from, part);
        bytes->size += part, from += part, count -= part;
      }
    };
    append(e.head.data(), e.head.size());
    while (more && bytes->size <= limit) {
      size_t within = static_cast<size_t>(bytes->size % InputBytes::kBlock);
      if (within == 0) bytes->blocks.emplace_back(new uint8_t[InputBytes::kBlock]);
      ssize_t n = read(e.fd, bytes->blocks.back().get() + within, InputBytes::kBlock - within);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error =
            errno == EISDIR ? "is a directory" : "the file cannot be read: " + describeErrno(errno);
        break;
      }
      more = n > 0;
      bytes->size += static_cast<uint64_t>(n);
    }
  } catch (const std::bad_alloc &) {
    error = "out of memory while reading the input into memory";
  }
  if (e.fd >= 0) close(e.fd);
  e.fd = -1;
  if (error.empty() && bytes->size > limit)
    error = why + ", and this holds more than the limit of " + std::to_string(limit) +
            " bytes; give a regular file instead";
  if (!error.empty()) return failWith(e, path, error, problem);
  e.whole = std::move(bytes);
  return true;
}

// A stream input read through stdio: from memory, or its head and then its
// descriptor.
struct StreamCookie {
  std::shared_ptr<const InputBytes> whole;
  uint64_t offset = 0;
  std::string head;
  int fd = -1;
};

ssize_t cookieRead(void *cookie, char *to, size_t count) {
  StreamCookie &c = *static_cast<StreamCookie *>(cookie);
  if (c.whole) {
    size_t n = c.whole->copy(c.offset, to, count);
    c.offset += n;
    return static_cast<ssize_t>(n);
  }
  if (c.offset < c.head.size()) {
    size_t n = std::min<size_t>(count, c.head.size() - static_cast<size_t>(c.offset));
    memcpy(to, c.head.data() + c.offset, n);
    c.offset += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t n;
  do n = read(c.fd, to, count);
  while (n < 0 && errno == EINTR);
  return n;
}

int cookieClose(void *cookie) {
  StreamCookie *c = static_cast<StreamCookie *>(cookie);
  if (c->fd >= 0) close(c->fd);
  delete c;
  return 0;
}

FILE *openCookie(StreamCookie *c, Problem &problem) {
  cookie_io_functions_t io{};
  io.read = cookieRead;
  io.close = cookieClose;
  FILE *file = fopencookie(c, "rb", io);
  if (!file) {
    problem.what = "the file cannot be opened: " + describeErrno(errno);
    cookieClose(c);
  }
  return file;
}

}  // namespace

void planStreamUses(const std::vector<std::string> &paths) {
  std::lock_guard<std::mutex> hold(streamsLock);
  for (const std::string &path : paths)
    if (isStreamInput(path)) planned[path]++;
}

namespace {

// The whole of a small regular file in one block, or null. Opened without
// waiting, in case it was swapped for a FIFO since it was looked at; a file
// that grows meanwhile is left to be read by name.
std::shared_ptr<const InputBytes> readSmallFile(const std::string &path) {
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  std::shared_ptr<InputBytes> bytes;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<uint64_t>(st.st_size) <= kSmallInputBytes) {
    // One byte more than the size: a full answer means the file grew.
    size_t want = static_cast<size_t>(st.st_size) + 1;
    auto block = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[want]);
    ssize_t n = -1;
    if (block) {
      do n = read(fd, block.get(), want);
      while (n < 0 && errno == EINTR);
    }
    if (n >= 0 && static_cast<size_t>(n) < want) {
      bytes = std::make_shared<InputBytes>();
      bytes->blocks.push_back(std::move(block));
      bytes->size = static_cast<uint64_t>(n);
    }
  }
  close(fd);
  return bytes;
}

}  // namespace

InputUse::InputUse(const std::string &path) : path_(path) {
  struct stat st;
  bool found;
  stream_ = streamByStat(path, st, found);
  if (!found) return;
  directory_ = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kSmallInputBytes)
    small_ = readSmallFile(openablePath(path));
}

InputUse::~InputUse() {
  if (!stream_) return;
  std::lock_guard<std::mutex> hold(streamsLock);
  auto found = streams.find(path_);
  // The last use lets the input go; its readers have closed their streams.
  if (found != streams.end() && --found->second->uses <= 0) streams.erase(found);
}

bool streamHead(const std::string &path, size_t count, std::string &head, Problem &problem) {
  std::shared_ptr<StreamEntry> e = entryOf(path);
  std::lock_guard<std::mutex> hold(e->lock);
  if (!openEntry(*e, path, problem)) return false;
  head = e->whole ? std::string() : e->head.substr(0, count);
  if (e->whole) {
    head.resize(static_cast<size_t>(std::min<uint64_t>(count, e->whole->size)));
    e->whole->copy(0, head.data(), head.size());
  }
  return true;
}

std::shared_ptr<const InputBytes> holdStreamInput(const std::string &path, uint64_t limit,
                                                  const std::string &why, Problem &problem) {
  std::shared_ptr<StreamEntry> e = entryOf(path);
  std::lock_guard<std::mutex> hold(e->lock);
  if (!holdEntry(*e, path, limit, why, problem)) return nullptr;
  return e->whole;
}

FILE *openInputStream(const InputUse &use, Problem &problem) {
  const std::string &path = use.path();
  if (use.small()) {
    problem.file = inputName(path);
    auto *cookie = new StreamCookie;
    cookie->whole = use.small();
    return openCookie(cookie, problem);
  }
  if (!use.stream()) {
    int fd = openForReading(path, problem);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "rb");
    if (!file) {
      problem.what = "the file cannot be opened: " + describeErrno(errno);
      close(fd);
    }
    return file;
  }
  std::shared_ptr<StreamEntry> e = entryOf(path);
  std::lock_guard<std::mutex> hold(e->lock);
  if (!openEntry(*e, path, problem)) return nullptr;
  auto *cookie = new StreamCookie;
  // Named more than once: held, so that every use reads it from its start.
  if (!e->whole && e->fd >= 0 && e->uses > 1 &&
      !holdEntry(*e, path, kHeldInputLimit,
                 "an input that can be read only once and is named more than once is held in "
                 "memory",
                 problem)) {
    delete cookie;
    return nullptr;
  }
  if (e->whole) {
    cookie->whole = e->whole;
  } else {
    // The only use: its reader takes the head and the descriptor. A reader
    // after it would find the input used up.
    cookie->head = e->head;
    cookie->fd = e->fd;
    e->fd = -1;
    e->head.clear();
  }
  return openCookie(cookie, problem);
}

}  // namespace xbmtool
