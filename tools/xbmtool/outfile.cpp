#include "outfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "outpath.h"
#include "stdstreams.h"
#include "tempnames.h"

namespace xbmtool {

namespace {

// Short, so that any name the file system takes for the target still
// leaves room for the temporary name beside it.
const char kTempPrefix[] = ".xbmtool-";

// A seed from the system, in one call (std::random_device first asks the
// processor whether it has a random-number instruction, which a hypervisor
// answers slowly); the clock where the call fails. The names need only not
// collide: every one is made exclusively and retried when taken.
unsigned randomSeed() {
  unsigned seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed;
}

std::string randomSuffix() {
  // One per thread: the threads of a batch name their files at once. A
  // thread id is unique in the whole system, so it also tells processes
  // apart whose seeds are alike.
  thread_local std::mt19937 generator(randomSeed() ^ static_cast<unsigned>(gettid()));
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(6, 'a');
  for (char &c : s) c = letters[generator() % (sizeof letters - 1)];
  return s;
}

// Gives the unnamed file `fd` the name `name`: by its descriptor where the
// tool may (root may, and newer systems let anyone link a file they made
// so), else through /proc, whose walk costs more. -1 with errno set;
// ENOENT when neither way is open to the tool (or the folder is gone).
int linkUnnamed(int fd, const std::string &name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return -1;  // ENOENT: not allowed to link it so
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// The umask, once read; -1 until then.
std::atomic<int> creationMask{-1};

// The mode of a new file, as the umask leaves it.
unsigned newFileMode() {
  settleCreationMask();
  return 0666 & ~static_cast<unsigned>(creationMask.load());
}

// Why a new file cannot be made in the folder, when the folder is missing
// or no folder; false when it is one.
bool folderProblem(const std::string &dir, Problem &problem) {
  struct stat folder;
  if (stat(shownFolder(dir).c_str(), &folder) != 0) {
    problem.what = errno == ENOENT ? "the folder " + shownFolder(dir) + " does not exist"
                                   : "cannot examine the folder " + shownFolder(dir) + ": " +
                                         describeErrno(errno);
    return true;
  }
  if (!S_ISDIR(folder.st_mode)) {
    problem.what = shownFolder(dir) + " is not a folder";
    return true;
  }
  return false;
}

}  // namespace

void settleCreationMask() {
  // The umask can only be read by setting it: a batch has this done before
  // its threads start, so that none of them creates a file in between.
  if (creationMask.load() >= 0) return;
  mode_t m = umask(0);
  umask(m);
  creationMask.store(static_cast<int>(m));
}

void ignoreFileSizeSignal() {
  // A write past a file-size limit then fails with EFBIG instead of
  // killing the tool without a word.
  static std::once_flag ignored;
  std::call_once(ignored, [] { signal(SIGXFSZ, SIG_IGN); });
}

bool OutputFile::create(const std::string &target, Problem &problem) {
  ignoreFileSizeSignal();
  target_ = target == "-" ? kStandardOutputName : target;
  problem.file = target_;
  error_ = 0;
  fill_ = 0;
  position_ = 0;
  // Small at first, and not cleared: most outputs are a few bytes, and a
  // full buffer would extend the heap (a system call and a page fault).
  if (!buffer_) {
    buffer_.reset(new uint8_t[kFirstBufferSize]);
    capacity_ = kFirstBufferSize;
  }
  path_ = target;
  struct stat st;
  bool exists = false;
  int given = -1;
  if (!followLinks(path_, st, exists, given)) {
    problem.what = "cannot examine it: " + describeErrno(errno);
    return false;
  }
  if (given >= 0) {
    int flags = fcntl(given, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH)) {
      problem.what = "cannot write to it: " + describeErrno(EBADF);
      return false;
    }
    return useDirect(given, false);
  }
  dir_ = folderOf(path_);
  if (exists && S_ISDIR(st.st_mode)) {
    problem.what = "is a directory";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) return openDirect(path_, st, problem);
  // As a copy would: a file the user may not write is not replaced, even
  // though the folder would allow it. The check uses the effective ids, so
  // root, to whom cp writes any file, may replace it.
  if (exists && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
    problem.what = "cannot write to it: " + describeErrno(errno);
    return false;
  }
  replacing_ = exists;
  if (exists) {
    // The replacement keeps the mode, but never the set-user or set-group
    // bit, which would otherwise pass to a file the owner did not write.
    mode_ = st.st_mode & 01777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  }
  // A missing folder, or a file in its place, is found when the temporary
  // file cannot be made there.
  return openTemporary(problem);
}

bool OutputFile::openDirect(const std::string &path, const struct stat &st, Problem &problem) {
  int fd;
  if (S_ISSOCK(st.st_mode)) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd >= 0 && path.size() >= sizeof address.sun_path) {
      close(fd);
      fd = -1;
      errno = ENAMETOOLONG;
    }
    if (fd >= 0) {
      memcpy(address.sun_path, path.c_str(), path.size() + 1);
      if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        fd = -1;
        errno = error;
      }
    }
  } else {
    // No O_TRUNC: a device or FIFO has nothing to cut, and no O_CREAT: it
    // exists. Opening a FIFO waits for its reader, as a shell does.
    do fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    problem.what = "cannot open it for writing: " + describeErrno(errno);
    return false;
  }
  return useDirect(fd, true);
}

bool OutputFile::useDirect(int fd, bool closeFd) {
  fd_ = fd;
  direct_ = true;
  closeFd_ = closeFd;
  return true;
}

bool OutputFile::openTemporary(Problem &problem) {
  std::string folder = shownFolder(dir_);
  int fd = -1;
#ifdef O_TMPFILE
  // Linked in only when complete: even SIGKILL leaves nothing behind.
  // Where it cannot be linked after all, its bytes are copied into a named
  // temporary file (see putInPlace); asking beforehand would cost every run
  // a look at /proc. A new file is made with the mode it keeps, which the
  // system narrows by the umask as it would for any new file; nobody can
  // open it before it has a name. A replacement gets the old file's mode
  // at the end.
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, replacing_ ? 0600 : 0666);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    int error = errno;
    if (!folderProblem(dir_, problem))
      problem.what = "cannot write in the folder " + folder + ": " + describeErrno(error);
    return false;
  }
  unnamed_ = fd >= 0;
#endif
  if (fd < 0 && (fd = makeNamedTemporary()) < 0) {
    int error = errno;
    if (!folderProblem(dir_, problem))
      problem.what = "cannot write in the folder " + folder + ": " + describeErrno(error);
    return false;
  }
  fd_ = fd;
  direct_ = false;
  closeFd_ = true;
  return true;
}

bool OutputFile::flush() {
  if (error_) return false;
  size_t done = 0;
  while (done < fill_) {
    ssize_t n = ::write(fd_, buffer_.get() + done, fill_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  fill_ = 0;
  position_ += static_cast<int64_t>(done);
#ifdef SYNC_FILE_RANGE_WRITE
  // Start writing back what has piled up, so that the fsync of commit finds
  // most of the file on its way to the disk already instead of all of it.
  unsynced_ += done;
  if (!direct_ && unsynced_ >= kWritebackStep) {
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    unsynced_ = 0;
  }
#endif
  return true;
}

bool OutputFile::write(const void *data, size_t size) {
  if (fd_ < 0 || error_) return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  while (size > 0) {
    if (fill_ == capacity_ && !(capacity_ < kBufferSize ? grow() : flush())) return false;
    size_t part = std::min(size, capacity_ - fill_);
    memcpy(buffer_.get() + fill_, bytes, part);
    fill_ += part;
    bytes += part;
    size -= part;
  }
  return true;
}

bool OutputFile::grow() {
  std::unique_ptr<uint8_t[]> full(new uint8_t[kBufferSize]);
  memcpy(full.get(), buffer_.get(), fill_);
  buffer_ = std::move(full);
  capacity_ = kBufferSize;
  return true;
}

int64_t OutputFile::seek(int64_t offset, int whence) {
  if (fd_ < 0 || !flush()) return -1;
  if (direct_) {
    int64_t to = whence == SEEK_SET ? offset : position_ + offset;
    return to == position_ ? position_ : -1;
  }
  off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t OutputFile::read(void *data, size_t size) {
  if (fd_ < 0 || direct_ || !flush()) return -1;
  ssize_t n;
  do n = ::read(fd_, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// Gives the finished file its name: the target's own when nothing is there
// (a link cannot replace), else a temporary name renamed over the target.
bool OutputFile::putInPlace() {
  if (unnamed_) {
    if (!replacing_) {
      if (linkUnnamed(fd_, path_) == 0) return true;
      if (errno == ENOENT) return copyToNamed() && putInPlace();
      if (errno != EEXIST) return false;
    }
    watchFatalSignals();  // before the name exists, outside its window
    bool linked = false;
    for (int attempt = 0;; attempt++) {
      std::string name = dir_ + kTempPrefix + randomSuffix();
      NamingWindow window;
      if ((linked = linkUnnamed(fd_, name) == 0)) {
        temp_ = std::move(name);
        pendingSlot_ = armPending(temp_);
        break;
      }
      if (errno == ENOENT) break;
      if (errno != EEXIST || attempt == 100) return false;
    }
    if (!linked) return copyToNamed() && putInPlace();
  }
  return rename(temp_.c_str(), path_.c_str()) == 0;
}

// A new file under a temporary name in the target's folder, made
// exclusively (mkostemp's O_EXCL), its name kept where the signal handler
// finds it; -1 with errno set.
int OutputFile::makeNamedTemporary() {
  std::string pattern = dir_ + kTempPrefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  watchFatalSignals();  // before the name exists, outside its window
  NamingWindow window;
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    temp_ = name.data();
    pendingSlot_ = armPending(temp_);
  }
  return fd;
}

// The unnamed file could be linked neither way (no /proc, and no right to
// link it by its descriptor): its bytes go into a named temporary file,
// which then stands in its place, owner, mode and sync included. False
// with errno set; a name made is removed by the commit that fails.
bool OutputFile::copyToNamed() {
  int named = makeNamedTemporary();
  if (named < 0) return false;
  // The buffer is empty once flushed, and serves for the copy.
  for (off_t at = 0;;) {
    ssize_t n = pread(fd_, buffer_.get(), capacity_, at);
    if (n < 0 && errno == EINTR) continue;
    for (ssize_t done = 0; n > 0 && done < n;) {
      ssize_t w = ::write(named, buffer_.get() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        n = -1;
        if (w == 0) errno = EIO;
        break;
      }
      done += w;
    }
    if (n < 0) {
      int error = errno;
      close(named);
      errno = error;
      return false;
    }
    if (n == 0) break;
    at += n;
  }
  close(fd_);
  fd_ = named;
  unnamed_ = false;
  return settle();
}

// Gives the file that will take the target's name the target's owner and
// mode, and syncs a replacement; false with errno set.
bool OutputFile::settle() {
  // A replacement keeps the owner and group where the user may give them
  // (root may; others keep their own group when it is one of theirs).
  if (replacing_ && fchown(fd_, owner_, group_) != 0) {
    // Not allowed either: the file is the user's own, as a new one would be.
    int kept = fchown(fd_, static_cast<uid_t>(-1), group_);
    static_cast<void>(kept);
  }
  // An unnamed new file was made with its mode already.
  if ((replacing_ || !unnamed_) && fchmod(fd_, replacing_ ? mode_ : newFileMode()) != 0)
    return false;
  // A replacement reaches the disk before it takes the old file's name, so
  // that a crash leaves the old file or the new one, never an empty one. A
  // new name has no old contents to keep, and is written as cp writes it.
  return !replacing_ || fsync(fd_) == 0;
}

bool OutputFile::commit(Problem &problem) {
  problem.file = target_;
  bool ok = flush();
  if (ok && !direct_ && !(settle() && putInPlace())) {
    error_ = errno;
    ok = false;
  }
  if (closeFd_ && close(fd_) != 0 && ok) {
    error_ = errno;
    ok = false;
  }
  fd_ = -1;
  if (!ok) problem.what = "cannot write the file: " + describeErrno(error_);
  dropTemporary(!ok);  // a direct output has none
  return ok;
}

void OutputFile::dropTemporary(bool remove) {
  if (temp_.empty() && pendingSlot_ < 0) return;
  NamingWindow window;
  if (remove && !temp_.empty()) unlink(temp_.c_str());
  disarmPending(pendingSlot_);
  temp_.clear();
}

void OutputFile::abort() {
  if (fd_ >= 0 && closeFd_) close(fd_);
  fd_ = -1;
  dropTemporary(true);
}

}  // namespace xbmtool
