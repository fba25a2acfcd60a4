// Test harness shared by the module's tests: in-memory stream routines with a
// call log and fault injection, a row collector for loads, a host image
// source for saves, requests filled as a host fills them, and one load.
#ifndef XBM_TEST_HARNESS_H
#define XBM_TEST_HARNESS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filter/xbmfilter.h"
#include "support/files.h"

namespace xbmtest {

enum class StreamOp { Open, Read, Write, Seek, Close };

// One recorded stream call.
struct StreamCall {
  StreamOp op;
  StreamHandle handle;  // for Open: the handle answered
  int32_t a;            // Open: flags; Read/Write: count; Seek: offset
  int32_t b;            // Open: mode; Seek: origin
  int32_t result;
  FltValue userData;
};

// How an injected fault makes a call fail.
enum class Fault {
  None,
  OpenFails,   // open answers -1
  ReadError,   // read answers -1
  ReadEnd,     // read answers 0 as if the data ended
  SeekFails,   // seek answers -1 without moving
  WriteShort,  // write takes one byte fewer than offered (0 for a 1-byte write)
  CloseFails,  // close closes but answers -1
};

// The ways a call of this kind can fail.
std::vector<Fault> faultsFor(StreamOp op);
const char *faultName(Fault fault);

// In-memory files reachable through a HostSettings block. Each routine's user
// data is the address of this record plus the routine's index (1..5), so a
// test can check that the right user data came last.
class MemStreams {
 public:
  MemStreams();
  MemStreams(const MemStreams &) = delete;
  MemStreams &operator=(const MemStreams &) = delete;

  HostSettings settings = fltFreshSettings();  // install with request.settings = &settings
  std::map<std::string, std::string> files;    // name -> contents
  std::vector<StreamCall> log;                 // every call, in order
  bool logging = true;

  // Makes the call with this 0-based index in the log fail in this way.
  void failCall(size_t index, Fault fault) {
    faultIndex_ = index;
    fault_ = fault;
  }
  // A handle on an existing file, as a host opens one for fltInfo (not logged).
  StreamHandle openForHost(const std::string &name);
  // Current position of an open handle, -1 if not open.
  int32_t position(StreamHandle handle) const;
  // Handles opened through the open routine and not closed.
  int openCount() const;
  // Number of calls of one kind in the log.
  size_t count(StreamOp op) const;
  FltValue userDataFor(StreamOp op) const;

  // The routines themselves, for tests that call them directly.
  static StreamHandle FLT_CALL open(const char *path, int32_t flags, int32_t mode, FltValue ud);
  static int32_t FLT_CALL read(StreamHandle h, void *buffer, int32_t count, FltValue ud);
  static int32_t FLT_CALL write(StreamHandle h, const void *buffer, int32_t count, FltValue ud);
  static int32_t FLT_CALL seek(StreamHandle h, int32_t offset, int32_t origin, FltValue ud);
  static int32_t FLT_CALL close(StreamHandle h, FltValue ud);

 private:
  struct Handle {
    std::string name;
    int64_t pos = 0;
    bool open = false;
    bool writable = false;
  };
  static MemStreams *self(FltValue ud, int index);
  Fault takeFault();
  Handle *find(StreamHandle h);
  const Handle *find(StreamHandle h) const;
  void record(StreamOp op, StreamHandle h, int32_t a, int32_t b, int32_t result, FltValue ud);

  std::vector<Handle> handles_;
  size_t faultIndex_ = SIZE_MAX;
  Fault fault_ = Fault::None;
};

// The kernel's own routines and the copied settings of a fresh context, for
// tests that put a thread back on the default streams.
HostSettings kernelSettings();

// Routes this thread's streams to `streams` for the scope, then back to the
// kernel's, so no later test reaches a host record that is gone.
struct StreamScope {
  explicit StreamScope(MemStreams &streams);
  ~StreamScope();
  StreamScope(const StreamScope &) = delete;
  StreamScope &operator=(const StreamScope &) = delete;
};

// Collects the rows of a load.
struct RowCollector {
  struct Row {
    std::vector<uint8_t> bytes;
    uint32_t flags;
    int32_t index;
    int32_t count;
    FltValue hostValue;
    FltValue callbackData;
  };
  std::vector<Row> rows;
  int32_t stopAfter = -1;  // answer `stopAnswer` on the row with this index
  int32_t stopAnswer = 0;
  size_t rowBytes = 0;  // bytes to keep from each row: (image.width + 7) / 8

  // Fills request.rowCallback and request.callbackData (this record).
  void install(LoadRequest &request, const ImageDesc &image);
  static int32_t FLT_CALL callback(FltValue callbackData, ImageDesc *image, const uint8_t *row,
                                   uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                   FltValue hostValue);
};

// A host image for saves: rows of packed 1-bit pixels (first pixel in bit 7).
struct SaveSource {
  ImageDesc prepared{};  // what convertStart hands back
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> rowBuffer;
  uint8_t colorRecord[16] = {};  // byte 10 is the colour byte
  int32_t startAnswer = 1;       // convertStart's answer
  FltValue startHostValue = 0;   // what convertStart leaves in the module's copy
  int32_t failRow = -1;          // convertRow answers rowAnswer for this index
  int32_t rowAnswer = -1;
  std::vector<int32_t> rowsAsked;  // indexes convertRow was asked for
  int startCalls = 0, endCalls = 0;
  FltValue seenHostData1 = 0, seenHostData2 = 0;

  // width x height image of these rows; colour byte 200 (not inverted).
  SaveSource(int32_t width, int32_t height, std::vector<std::vector<uint8_t>> rowData = {});
  // Fills request.convertStart/Row/End and request.hostData1 (this record).
  void install(SaveRequest &request);

  static int32_t FLT_CALL start(ImageDesc *image, ImageDesc **prepared, int32_t one,
                                FltValue *hostValue, uint8_t **rowBuffer, int32_t alsoOne,
                                FltValue hostData1, FltValue hostData2, uint8_t **colorRecord);
  static int32_t FLT_CALL row(ImageDesc *image, ImageDesc *prepared, uint8_t *rowBuffer,
                              int32_t rowIndex, int32_t rowCount, FltValue hostValue,
                              FltValue hostData1, FltValue hostData2, uint8_t *colorRecord);
  static int32_t FLT_CALL end(ImageDesc *image, ImageDesc **prepared, FltValue *hostValue,
                              uint8_t **rowBuffer, uint8_t **colorRecord);
};

// Requests as a host fills them, every other field zero. A null settings
// block leaves the thread's current streams in place.
InfoRequest infoRequest(StreamHandle handle, FileInfo *info, HostSettings *settings = nullptr);
// Installs `rows` for the image as well.
LoadRequest loadRequest(const char *fileName, ImageDesc *image, RowCollector &rows,
                        HostSettings *settings = nullptr);
// A 1-bit save whose rows come from `source` (installed as well).
SaveRequest saveRequest(const char *fileName, ImageDesc *image, SaveSource &source,
                        HostSettings *settings = nullptr);

struct LoadOutcome {
  int32_t status = 0;
  std::vector<RowCollector::Row> rows;
  ImageDesc image{};
};

// fltLoad of `fileName` into an image of width x height, through `settings`
// (null: the thread's current streams, the kernel's unless a test routed
// them elsewhere).
LoadOutcome loadFile(const std::string &fileName, int32_t width, int32_t height,
                     HostSettings *settings = nullptr);

// Writes contents to a fresh file under a per-test temporary directory and
// answers its path; the directory is removed at process exit.
std::string writeTempFile(const std::string &name, const std::string &contents);

}  // namespace xbmtest

#endif
