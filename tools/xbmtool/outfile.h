// An output that is never left half-written where that can be helped.
//
// A regular file, or a name that does not exist yet, is written to an
// unnamed temporary file in the same folder (a short-named one where the
// file system has no unnamed files), which replaces it only once every byte
// has reached it. A symbolic link is followed: the file it points at is
// replaced and the link stays. Standard output ("-", /dev/stdout) and the
// tool's other descriptors (/dev/fd/N), character and block devices, FIFOs
// and sockets are written directly, in one pass, since they cannot be
// replaced. A directory, and a file the user may not write, are
// refused.
#ifndef XBMTOOL_OUTFILE_H
#define XBMTOOL_OUTFILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common.h"

namespace xbmtool {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile() { abort(); }

  bool create(const std::string &target, Problem &problem);
  // Buffered. A failure is kept (the first errno) and every later call fails.
  bool write(const void *data, size_t size);
  // whence is SEEK_SET or SEEK_CUR; the new position, or -1. A direct
  // output can only be "moved" to where it already is.
  int64_t seek(int64_t offset, int whence);
  int64_t read(void *data, size_t size);
  bool flush();
  // Flushes; a replaced file is synced, closed and put in place.
  bool commit(Problem &problem);
  // Drops the temporary file; nothing happens once committed.
  void abort();

  int error() const { return error_; }
  // The name to show in messages.
  const std::string &target() const { return target_; }

 private:
  bool openDirect(const std::string &path, const struct stat &st, Problem &problem);
  // Writes to `fd` where it stands; closes it at the end when `closeFd`.
  bool useDirect(int fd, bool closeFd);
  bool openTemporary(Problem &problem);
  bool settle();
  bool putInPlace();
  int makeNamedTemporary();
  bool copyToNamed();
  // The buffer's first fill: from then on the full size.
  bool grow();
  // Forgets the temporary name (removing the file when `remove`).
  void dropTemporary(bool remove);

  std::string target_;    // as shown
  std::string path_;      // the file replaced, symbolic links followed
  std::string dir_;       // its folder, "" for the current one
  std::string temp_;      // the temporary file's name while it has one
  int pendingSlot_ = -1;  // where the signal handler finds temp_
  int fd_ = -1;
  bool direct_ = false;
  bool closeFd_ = true;  // standard output stays open
  bool unnamed_ = false;
  bool replacing_ = false;  // path_ existed
  uid_t owner_ = 0;
  gid_t group_ = 0;
  int64_t position_ = 0;  // of a direct output
  int error_ = 0;
  unsigned mode_ = 0600;  // a replaced file's, given to its replacement when committed
  static constexpr size_t kBufferSize = size_t(1) << 16;
  static constexpr size_t kFirstBufferSize = size_t(1) << 12;  // until the first fills
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
  size_t unsynced_ = 0;  // bytes written since writeback was last started
  static constexpr size_t kWritebackStep = size_t(4) << 20;
};

// SIGXFSZ ignored, so that a file-size limit shows as a failed write.
void ignoreFileSizeSignal();

// Reads the umask, which new named files are given, now: reading it sets
// it for a moment, so a batch calls this before its threads start.
void settleCreationMask();

}  // namespace xbmtool

#endif
