#include "outfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xbmtool {

namespace {

// The temporary file of the output in progress, for the signal handler:
// an interrupted conversion leaves no temporary file behind either.
char pendingTemp[4096];

extern "C" void removePendingAndDie(int signo) {
  if (pendingTemp[0]) unlink(pendingTemp);
  signal(signo, SIG_DFL);
  raise(signo);
}

void watchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signo, removePendingAndDie);
}

void setPending(const std::string &path) {
  if (path.size() >= sizeof pendingTemp) return;
  memcpy(pendingTemp, path.c_str(), path.size() + 1);
}

}  // namespace

std::string describeErrno(int error) { return std::strerror(error); }

bool OutputFile::create(const std::string &target, Problem &problem) {
  problem.file = target;
  struct stat existing;
  bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    problem.what = "is a directory";
    return false;
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  watchSignals();
  // mkostemp creates the file exclusively (O_EXCL) under a unique name.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    problem.what = "cannot create a temporary file beside it: " + describeErrno(errno);
    return false;
  }
  // The finished file gets the mode of the file it replaces, or the mode a
  // new file would get; until then it stays private.
  if (exists) {
    mode_ = existing.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  target_ = target;
  temp_ = name.data();
  setPending(temp_);
  fd_ = fd;
  error_ = 0;
  buffer_.resize(1 << 16);
  fill_ = 0;
  return true;
}

bool OutputFile::flush() {
  if (error_) return false;
  size_t done = 0;
  while (done < fill_) {
    ssize_t n = ::write(fd_, buffer_.data() + done, fill_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  fill_ = 0;
#ifdef SYNC_FILE_RANGE_WRITE
  // Start writing back what has piled up, so that the fsync of commit finds
  // most of the file on its way to the disk already instead of all of it.
  unsynced_ += done;
  if (unsynced_ >= kWritebackStep) {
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
    if (fill_ == buffer_.size() && !flush()) return false;
    size_t part = std::min(size, buffer_.size() - fill_);
    memcpy(buffer_.data() + fill_, bytes, part);
    fill_ += part;
    bytes += part;
    size -= part;
  }
  return true;
}

int64_t OutputFile::seek(int64_t offset, int whence) {
  if (fd_ < 0 || !flush()) return -1;
  off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t OutputFile::read(void *data, size_t size) {
  if (fd_ < 0 || !flush()) return -1;
  ssize_t n;
  do n = ::read(fd_, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

bool OutputFile::commit(Problem &problem) {
  problem.file = target_;
  bool ok = flush();
  if (ok && fchmod(fd_, mode_) != 0) {
    error_ = errno;
    ok = false;
  }
  if (ok && fsync(fd_) != 0) {
    error_ = errno;
    ok = false;
  }
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && ok) {
    error_ = errno;
    ok = false;
  }
  if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    ok = false;
  }
  if (!ok) {
    problem.what = "cannot write the file: " + describeErrno(error_);
    unlink(temp_.c_str());
  }
  pendingTemp[0] = '\0';
  temp_.clear();
  return ok;
}

void OutputFile::abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  pendingTemp[0] = '\0';
}

}  // namespace xbmtool
