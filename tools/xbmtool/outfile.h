// An output that is never left half-written: the data goes to a temporary
// file beside the target, created exclusively, which replaces the target
// only once every byte has reached it.
#ifndef XBMTOOL_OUTFILE_H
#define XBMTOOL_OUTFILE_H

#include <cstdint>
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
  // whence is SEEK_SET or SEEK_CUR; the new position, or -1.
  int64_t seek(int64_t offset, int whence);
  int64_t read(void *data, size_t size);
  bool flush();
  // Flushes, syncs, closes and renames over the target.
  bool commit(Problem &problem);
  // Removes the temporary file; nothing happens once committed.
  void abort();

  int error() const { return error_; }
  const std::string &target() const { return target_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
  unsigned mode_ = 0600;  // given to the file when it is committed
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
  size_t unsynced_ = 0;  // bytes written since writeback was last started
  static constexpr size_t kWritebackStep = size_t(4) << 20;
};

// The words for an errno value.
std::string describeErrno(int error);

}  // namespace xbmtool

#endif
