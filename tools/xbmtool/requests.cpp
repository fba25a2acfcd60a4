#include "requests.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "diagnose.h"
#include "imgkernel/imgkernel.h"
#include "input.h"
#include "tools/hostlib/xbmhost.h"

namespace xbmtool {

namespace {

// ---- reading: the kernel's default streams, watched (see diagnose.h) ----

ReadWatch &watchOf(FltValue userData) { return *reinterpret_cast<ReadWatch *>(userData); }

const StreamHandle kMemoryHandle = 1;

// The bytes of the input of `use` that are read from memory: a small file's,
// as its use read them, or a stream's. Standard input, a FIFO or a device can
// be read only once, but the module moves back and forth in the text, and a
// load reads it after the info did, so such an input is held whole while it
// is in use. Null for a file read by name; false when a stream could not be
// held.
bool heldBytes(const InputUse &use, std::shared_ptr<const InputBytes> &bytes, Problem &problem) {
  bytes = use.small();
  if (bytes || !use.stream()) return true;
  bytes = holdStreamInput(
      use.path(), kHeldInputLimit,
      "XBM text that cannot be read by position (a pipe, FIFO or device) is held in memory",
      problem);
  return bytes != nullptr;
}

// The watch for reading the input of `use`: from memory where there are
// held bytes.
bool prepareWatch(const InputUse &use, ReadWatch &watch, Problem &problem) {
  watch = ReadWatch{};
  return heldBytes(use, watch.memory, problem);
}

StreamHandle FLT_CALL watchOpen(const char *path, int32_t flags, int32_t mode, FltValue userData) {
  ReadWatch &watch = watchOf(userData);
  watch = ReadWatch{0, 0, 1, 0, watch.memory};
  if (watch.memory) return flags == FLT_OPEN_READ ? kMemoryHandle : -1;
  return kernOpen(path, flags, mode, 0);
}

int32_t FLT_CALL watchRead(StreamHandle handle, void *buffer, int32_t count, FltValue userData) {
  ReadWatch &watch = watchOf(userData);
  int32_t n;
  if (watch.memory)
    n = handle != kMemoryHandle || count < 0
            ? -1
            : static_cast<int32_t>(watch.memory->copy(static_cast<uint64_t>(watch.position), buffer,
                                                      static_cast<size_t>(count)));
  else
    n = kernRead(handle, buffer, count, 0);
  watch.lastStart = watch.position;
  watch.lastCount = n;
  watch.lastAsked = count;
  if (n > 0) watch.position += n;
  return n;
}

int32_t FLT_CALL watchWrite(StreamHandle handle, const void *buffer, int32_t count, FltValue) {
  return kernWrite(handle, buffer, count, 0);
}

int32_t FLT_CALL watchSeek(StreamHandle handle, int32_t offset, int32_t origin, FltValue userData) {
  ReadWatch &watch = watchOf(userData);
  int32_t at;
  if (watch.memory) {
    // The same rule as the kernel's streams: positions from 0 to INT32_MAX.
    int64_t to = origin == FLT_SEEK_SET ? offset : watch.position + offset;
    at = handle != kMemoryHandle || (origin != FLT_SEEK_SET && origin != FLT_SEEK_CUR) || to < 0 ||
                 to > INT32_MAX
             ? -1
             : static_cast<int32_t>(to);
  } else {
    at = kernSeek(handle, offset, origin, 0);
  }
  if (at >= 0) watch.position = at;
  return at;
}

int32_t FLT_CALL watchClose(StreamHandle handle, FltValue userData) {
  if (watchOf(userData).memory) return handle == kMemoryHandle ? 0 : -1;
  return kernClose(handle, 0);
}

// A toolkit's settings block, filled by the shared host library.
HostSettings filledSettings(FltOpenRoutine open, FltReadRoutine read, FltWriteRoutine write,
                            FltSeekRoutine seek, FltCloseRoutine close, FltValue user) {
  HostSettings settings;
  hostFillSettings(&settings, open, read, write, seek, close, user);
  return settings;
}

HostSettings watchSettings(ReadWatch &watch) {
  return filledSettings(watchOpen, watchRead, watchWrite, watchSeek, watchClose,
                        reinterpret_cast<FltValue>(&watch));
}

// The kernel's streams as they are, for a file read by name.
HostSettings kernelSettings() {
  return filledSettings(kernOpen, kernRead, kernWrite, kernSeek, kernClose, 0);
}

// ---- the tool's side of a row ----

// Nothing may unwind through the module's frames: an exception on the
// tool's side of a row ends the call as a failure, in words.
struct RowJob {
  bool failed = false;  // the tool's side stopped the call; problem says why
  Problem problem;
};

// 1 when `step` succeeded; else 0, with job.failed set.
template <typename Step>
int32_t guardedRow(RowJob &job, bool loading, Step &&step) {
  try {
    if (step()) return 1;
  } catch (const std::bad_alloc &) {
    job.problem.what = loading ? "out of memory while storing a row of the image"
                               : "out of memory while reading a row of the image";
  } catch (...) {
    job.problem.what =
        loading ? "internal error while storing a row" : "internal error while reading a row";
  }
  job.failed = true;
  return 0;
}

// ---- loading ----

struct LoadJob : RowJob {
  RowSink *sink = nullptr;
  int32_t width = 0;
  bool invert = false;
  std::vector<uint8_t> row;
  int32_t expected = 0;
};

// Rows of a load that only tells where the text fails.
struct NoSink : RowSink {
  bool row(const uint8_t *, Problem &) override { return true; }
  bool finish(Problem &) override { return true; }
};

int32_t FLT_CALL onRow(FltValue callbackData, ImageDesc *, const uint8_t *row, uint32_t,
                       int32_t rowIndex, int32_t rowCount, FltValue) {
  LoadJob &job = *reinterpret_cast<LoadJob *>(callbackData);
  return guardedRow(job, true, [&] {
    if (rowIndex != job.expected || rowCount != 1) {
      job.problem.what = "the module delivered rows out of order";
      return false;
    }
    memcpy(job.row.data(), row, job.row.size());
    if (job.invert)
      for (uint8_t &b : job.row) b = static_cast<uint8_t>(~b);
    clearPadding(job.row.data(), job.width);
    if (!job.sink->row(job.row.data(), job.problem)) return false;
    job.expected++;
    return true;
  });
}

// ---- saving: the host's own streams on the temporary file ----

OutputFile &outOf(FltValue userData) { return *reinterpret_cast<OutputFile *>(userData); }

const StreamHandle kSaveHandle = 1;  // the one stream a save opens

StreamHandle FLT_CALL saveOpen(const char *, int32_t, int32_t, FltValue) {
  // Whatever name the module asks for, it gets the temporary file.
  return kSaveHandle;
}

int32_t FLT_CALL saveRead(StreamHandle handle, void *buffer, int32_t count, FltValue userData) {
  if (handle != kSaveHandle || count < 0) return -1;
  return static_cast<int32_t>(outOf(userData).read(buffer, static_cast<size_t>(count)));
}

int32_t FLT_CALL saveWrite(StreamHandle handle, const void *buffer, int32_t count,
                           FltValue userData) {
  if (handle != kSaveHandle || count < 0) return -1;
  return outOf(userData).write(buffer, static_cast<size_t>(count)) ? count : -1;
}

int32_t FLT_CALL saveSeek(StreamHandle handle, int32_t offset, int32_t origin, FltValue userData) {
  if (handle != kSaveHandle || (origin != FLT_SEEK_SET && origin != FLT_SEEK_CUR)) return -1;
  int64_t at = outOf(userData).seek(offset, origin == FLT_SEEK_SET ? SEEK_SET : SEEK_CUR);
  return at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

int32_t FLT_CALL saveClose(StreamHandle handle, FltValue userData) {
  if (handle != kSaveHandle) return -1;
  return outOf(userData).flush() ? 0 : -1;
}

// The host library's sink onto the output, for the X11 layout.
int32_t sinkWrite(FltValue userData, const void *bytes, int32_t count) {
  if (count < 0) return -1;
  OutputFile &out = outOf(userData);
  if (out.write(bytes, static_cast<size_t>(count))) return count;
  errno = out.error();
  return -1;
}

struct SaveJob : RowJob {
  RowSource *source = nullptr;
};

// The host library asks for the rows in order, top-down, as the source
// reads them.
int32_t sourceRow(FltValue userData, int32_t, uint8_t *row) {
  SaveJob &job = *reinterpret_cast<SaveJob *>(userData);
  return guardedRow(job, false, [&] { return job.source->next(row, job.problem); });
}

// The row buffer of a load; problem.file is already the file's.
bool assignRow(std::vector<uint8_t> &row, int32_t width, Problem &problem) {
  try {
    row.assign(rowBytesFor(width), 0);
    return true;
  } catch (const std::bad_alloc &) {
    problem.what = "out of memory for a row of the image";
    return false;
  }
}

}  // namespace

bool requestInfo(const Module &module, const InputUse &use, HostInfo &info, Problem &problem) {
  const std::string &path = use.path();
  problem.file = inputName(path);
  ReadWatch watch;
  if (!prepareWatch(use, watch, problem)) return false;
  HostSettings settings = watchSettings(watch);
  FltValue user = reinterpret_cast<FltValue>(&watch);
  errno = 0;
  StreamHandle handle =
      watchOpen(openablePath(path).c_str(), FLT_OPEN_READ, FLT_MODE_READABLE, user);
  if (handle == -1) {
    int error = errno;
    problem.status = FLT_OPEN_FAILED;
    problem.what =
        std::string("the file cannot be opened") + (error ? ": " + describeErrno(error) : "");
    return false;
  }
  FileInfo fileInfo{};
  InfoRequest request{};
  request.handle = handle;
  request.info = &fileInfo;
  request.settings = &settings;
  int32_t status = module.entries.info(&request);
  watchClose(handle, user);
  if (status != FLT_SUCCESS) {
    readFailure(path, status, watch, true, problem);
    return false;
  }
  info.width = fileInfo.width;
  info.height = fileInfo.height;
  info.bitsPerPixel = fileInfo.bitsPerPixel;
  info.imageSize = fileInfo.imageSize;
  return true;
}

bool requestLoad(const Module &module, const InputUse &use, int32_t width, int32_t height,
                 bool invert, RowSink &sink, Problem &problem) {
  const std::string &path = use.path();
  ReadWatch watch;
  if (!prepareWatch(use, watch, problem)) return false;
  // A file read by name is loaded through the kernel's streams as they are:
  // the watch's bookkeeping on every one of a large file's millions of
  // stream calls only serves to say where bad text was met, so such a
  // failure reads the file once more under the watch.
  HostSettings settings = watch.memory ? watchSettings(watch) : kernelSettings();
  ImageDesc image{};
  image.width = width;
  image.height = height;
  LoadJob job;
  job.problem.file = inputName(path);
  job.sink = &sink;
  job.width = width;
  job.invert = invert;
  if (!assignRow(job.row, width, job.problem)) {
    problem = job.problem;
    return false;
  }
  LoadRequest request{};
  const std::string file = openablePath(path);
  request.fileName = file.c_str();
  request.image = &image;
  request.rowCallback = onRow;
  request.callbackData = reinterpret_cast<FltValue>(&job);
  request.settings = &settings;
  errno = 0;
  int32_t status = module.entries.load(&request);
  if (job.failed) {
    problem = job.problem;
    return false;
  }
  if (status != FLT_SUCCESS) {
    const int savedErrno = errno;
    if (status == FLT_BAD_TEXT && !watch.memory) {
      NoSink nowhere;
      job.sink = &nowhere;
      job.expected = 0;
      settings = watchSettings(watch);
      const int32_t watched = module.entries.load(&request);
      if (watched != FLT_SUCCESS && !job.failed) status = watched;
    }
    readFailure(path, status, watch, false, problem);
    if (status == FLT_OPEN_FAILED && savedErrno) problem.what += ": " + describeErrno(savedErrno);
    return false;
  }
  return sink.finish(problem);
}

bool scanHeader(const InputUse &use, HeaderFacts &header, Problem &problem) {
  const std::string &path = use.path();
  problem.file = inputName(path);
  HostHeader found{};
  int32_t status;
  std::shared_ptr<const InputBytes> bytes;
  if (!heldBytes(use, bytes, problem)) return false;
  if (bytes) {
    header.fileBytes = bytes->size;
    HostScan *scan = hostScanOpen();
    if (!scan) return toolFailure(problem, problem.file, "out of memory for the header scan");
    for (size_t b = 0; b < bytes->blocks.size(); b++) {
      uint64_t from = static_cast<uint64_t>(b) * InputBytes::kBlock;
      size_t count =
          static_cast<size_t>(std::min<uint64_t>(InputBytes::kBlock, bytes->size - from));
      if (hostScanFeed(scan, bytes->blocks[b].get(), static_cast<int32_t>(count)) == 1) break;
    }
    hostScanEnd(scan, &found);
    status = FLT_SUCCESS;
  } else {
    const std::string file = openablePath(path);
    struct stat st;
    if (stat(file.c_str(), &st) == 0) header.fileBytes = static_cast<uint64_t>(st.st_size);
    HostSource source{};
    source.path = file.c_str();
    status = hostScanSource(&source, &found);
  }
  if (status != FLT_SUCCESS) {
    problem.status = status;
    problem.what = hostStatusText(status);
    return false;
  }
  header.identifier = found.found ? found.identifier : "";
  header.hasHotSpot = found.found && found.hotSpot.present;
  header.xHot = found.hotSpot.x;
  header.yHot = found.hotSpot.y;
  return true;
}

bool requestSave(const Module &module, OutputFile &out, const std::string &name, bool invert,
                 const SaveLayout &layout, RowSource &source, const std::string &sourceFile,
                 Problem &problem) {
  HostSettings settings = filledSettings(saveOpen, saveRead, saveWrite, saveSeek, saveClose,
                                         reinterpret_cast<FltValue>(&out));
  // The X11 layout: the module's text through the host library's stream,
  // which re-lays it as it arrives and hands it on to the output.
  HostWriteStream *x11 = nullptr;
  if (layout.x11) {
    HostSink sink{sinkWrite, reinterpret_cast<FltValue>(&out)};
    HostHotSpot hot{layout.hasHotSpot ? 1 : 0, layout.xHot, layout.yHot};
    x11 = hostWriteStreamOpen(&sink, HOST_LAYOUT_X11, &hot);
    if (!x11) return toolFailure(problem, out.target(), "out of memory for the X11 layout");
    hostWriteSettings(&settings, x11);
  }

  SaveJob job;
  job.source = &source;
  job.problem.file = inputName(sourceFile);
  // The module derives the identifier from the base name of the file name
  // it is given, and opens that name through the stream routines. So it is
  // given just the name the identifier should come from (the target's base
  // name, or the one chosen with --name), with no folder that could leak
  // into the identifier, and saveOpen answers every open with the
  // temporary file, whatever the name.
  const HostRows rows = {source.width, source.height, sourceRow, reinterpret_cast<FltValue>(&job)};
  int32_t status = hostSaveRows(&module.entries, &rows, name.c_str(), invert ? 1 : 0, &settings);
  if (x11) status = hostWriteStreamEnd(x11, status);
  if (job.failed) {
    problem = job.problem;
    return false;
  }
  // The library's only allocation here is the row buffer.
  if (status == HOST_NO_MEMORY)
    return toolFailure(problem, job.problem.file, "out of memory for a row of the image");
  return saveFailure(status, out, problem);
}

}  // namespace xbmtool
