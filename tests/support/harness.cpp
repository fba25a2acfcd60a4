/*
 * Plays the host for the module's tests, with files held in memory and callbacks that collect
 * loaded rows or supply rows to save. The routines are static, so each finds its object through an
 * integer it is handed: user data for streams, callbackData for loads, hostData1 for saves; only
 * the end of a save goes through a per-thread pointer. Every stream routine takes its fault first,
 * then acts, and records the call last, because faults are matched against the length of the log.
 * The request builders store addresses of the objects they are given, so those objects must stay
 * in place until the module's call is over.
 */
#include "support/harness.h"

#include "context/context.h"
#include "kernel/kernel.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace xbmtest {

// Lets a test replay a logged run and fail each call in each way that suits its kind. The empty
// list after the switch is reached only by a value outside the enum.
std::vector<Fault> faultsFor(StreamOp op) {
  switch (op) {
    case StreamOp::Open: return {Fault::OpenFails};
    case StreamOp::Read: return {Fault::ReadError, Fault::ReadEnd};
    case StreamOp::Write: return {Fault::WriteShort};
    case StreamOp::Seek: return {Fault::SeekFails};
    case StreamOp::Close: return {Fault::CloseFails};
  }
  return {};
}

const char *faultName(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::OpenFails: return "open -1";
    case Fault::ReadError: return "read -1";
    case Fault::ReadEnd: return "read 0";
    case Fault::SeekFails: return "seek -1";
    case Fault::WriteShort: return "write short";
    case Fault::CloseFails: return "close -1";
  }
  return "?";
}

// Slot 0 of handles_ is handle 3, slot 2 is handle 5. Handles 0 to 2 never name a file, and -1
// stays free to mean failure.
static constexpr StreamHandle kFirstHandle = 3;

MemStreams::MemStreams() {
  settings.openRoutine = &MemStreams::open;
  settings.readRoutine = &MemStreams::read;
  settings.writeRoutine = &MemStreams::write;
  settings.seekRoutine = &MemStreams::seek;
  settings.closeRoutine = &MemStreams::close;
  // The object's address goes into its own settings, so it must not move while they are in use.
  FltValue base = reinterpret_cast<FltValue>(this);
  settings.openUserData = base + 1;
  settings.readUserData = base + 2;
  settings.writeUserData = base + 3;
  settings.seekUserData = base + 4;
  settings.closeUserData = base + 5;
}

// The index must be the number the constructor added for that routine: read gets base + 2 and
// takes 2 off. Any other pairing gives a pointer a few bytes off the object.
MemStreams *MemStreams::self(FltValue ud, int index) {
  return reinterpret_cast<MemStreams *>(ud - static_cast<FltValue>(index));
}

// Must run before the current call is recorded, while the log's length still equals that call's
// index. After failCall(2, ReadError) two calls pass and the third sees the fault. With logging
// off the length stands still, so a match then holds for every call. A routine ignores faults
// meant for another kind.
Fault MemStreams::takeFault() {
  if (log.size() != faultIndex_) return Fault::None;
  return fault_;
}

// Answers null for a handle never given out and for a closed one. The pointer leads into a vector
// that grows on open, so don't keep it across one.
MemStreams::Handle *MemStreams::find(StreamHandle h) {
  int64_t i = static_cast<int64_t>(h) - kFirstHandle;
  if (i < 0 || i >= static_cast<int64_t>(handles_.size())) return nullptr;
  Handle &file = handles_[static_cast<size_t>(i)];
  return file.open ? &file : nullptr;
}

const MemStreams::Handle *MemStreams::find(StreamHandle h) const {
  return const_cast<MemStreams *>(this)->find(h);
}

void MemStreams::record(StreamOp op, StreamHandle h, int32_t a, int32_t b, int32_t result,
                        FltValue ud) {
  if (logging) log.push_back({op, h, a, b, result, ud});
}

// Takes no fault and records nothing, so the call indexes a test passes to failCall don't shift. A
// name not in files is refused, never created.
StreamHandle MemStreams::openForHost(const std::string &name) {
  if (!files.count(name)) return -1;
  handles_.push_back({name, 0, true, false});
  return static_cast<StreamHandle>(handles_.size() - 1) + kFirstHandle;
}

int32_t MemStreams::position(StreamHandle handle) const {
  const Handle *h = find(handle);
  return h ? static_cast<int32_t>(h->pos) : -1;
}

int MemStreams::openCount() const {
  int n = 0;
  for (const Handle &h : handles_) n += h.open;
  return n;
}

size_t MemStreams::count(StreamOp op) const {
  size_t n = 0;
  for (const StreamCall &c : log) n += c.op == op;
  return n;
}

FltValue MemStreams::userDataFor(StreamOp op) const {
  switch (op) {
    case StreamOp::Open: return settings.openUserData;
    case StreamOp::Read: return settings.readUserData;
    case StreamOp::Write: return settings.writeUserData;
    case StreamOp::Seek: return settings.seekUserData;
    case StreamOp::Close: return settings.closeUserData;
  }
  return 0;
}

// A null path fails like a missing file. Without the create flag the name must already be in
// files; the truncate flag alone makes no file.
StreamHandle FLT_CALL MemStreams::open(const char *path, int32_t flags, int32_t mode, FltValue ud) {
  MemStreams *m = self(ud, 1);
  StreamHandle result = -1;
  if (m->takeFault() != Fault::OpenFails && path) {
    std::string name(path);
    bool create = (flags & FLT_OPEN_CREATE) != 0;
    if (m->files.count(name) || create) {
      std::string &data = m->files[name];
      if (flags & FLT_OPEN_TRUNCATE) data.clear();
      // Slots are only appended, never reused, so a stale handle can't reach a file opened later.
      m->handles_.push_back({name, 0, true, (flags & FLT_OPEN_READ_WRITE) != 0});
      result = static_cast<StreamHandle>(m->handles_.size() - 1) + kFirstHandle;
    }
  }
  m->record(StreamOp::Open, result, flags, mode, result, ud);
  return result;
}

int32_t FLT_CALL MemStreams::read(StreamHandle h, void *buffer, int32_t count, FltValue ud) {
  MemStreams *m = self(ud, 2);
  Fault f = m->takeFault();
  Handle *file = m->find(h);
  int32_t result = -1;
  // The injected end of data comes before the handle is looked at, and leaves the position alone.
  if (f == Fault::ReadEnd) {
    result = 0;
  } else if (f != Fault::ReadError && file && count >= 0) {
    const std::string &data = m->files[file->name];
    // With 10 bytes and position 8, a read of 4 gives 2 and the next gives 0. A seek may have gone
    // past the end, which makes left negative and also reads as 0.
    int64_t left = static_cast<int64_t>(data.size()) - file->pos;
    int64_t n = left < 0 ? 0 : (left < count ? left : count);
    if (n > 0) std::memcpy(buffer, data.data() + file->pos, static_cast<size_t>(n));
    file->pos += n;
    result = static_cast<int32_t>(n);
  }
  m->record(StreamOp::Read, h, count, 0, result, ud);
  return result;
}

int32_t FLT_CALL MemStreams::write(StreamHandle h, const void *buffer, int32_t count, FltValue ud) {
  MemStreams *m = self(ud, 3);
  Fault f = m->takeFault();
  Handle *file = m->find(h);
  int32_t result = -1;
  if (file && count >= 0) {
    int32_t n = count;
    // The byte refused is neither stored nor counted in the position: an offer of 5 stores 4.
    if (f == Fault::WriteShort) n = count > 0 ? count - 1 : 0;
    std::string &data = m->files[file->name];
    // Writing past the end fills the gap with zeros: 4 bytes held, position 6 and 3 offered make 9
    // bytes, of which 4 and 5 are zero.
    if (static_cast<int64_t>(data.size()) < file->pos + n)
      data.resize(static_cast<size_t>(file->pos + n));
    if (n > 0) std::memcpy(&data[static_cast<size_t>(file->pos)], buffer, static_cast<size_t>(n));
    file->pos += n;
    result = n;
  }
  m->record(StreamOp::Write, h, count, 0, result, ud);
  return result;
}

int32_t FLT_CALL MemStreams::seek(StreamHandle h, int32_t offset, int32_t origin, FltValue ud) {
  MemStreams *m = self(ud, 4);
  Fault f = m->takeFault();
  Handle *file = m->find(h);
  int32_t result = -1;
  if (f != Fault::SeekFails && file && (origin == FLT_SEEK_SET || origin == FLT_SEEK_CUR)) {
    // The sum is made in 64 bits so it can't wrap before the range check. A target past the end of
    // the data is allowed; a negative one fails and the position stays.
    int64_t target = origin == FLT_SEEK_SET ? offset : file->pos + offset;
    if (target >= 0 && target <= INT32_MAX) {
      file->pos = target;
      result = static_cast<int32_t>(target);
    }
  }
  m->record(StreamOp::Seek, h, offset, origin, result, ud);
  return result;
}

int32_t FLT_CALL MemStreams::close(StreamHandle h, FltValue ud) {
  MemStreams *m = self(ud, 5);
  Fault f = m->takeFault();
  Handle *file = m->find(h);
  int32_t result = -1;
  if (file) {
    // The slot closes even when the fault makes the answer -1, so closing again finds no open file
    // and answers -1 too.
    file->open = false;
    result = f == Fault::CloseFails ? -1 : 0;
  }
  m->record(StreamOp::Close, h, 0, 0, result, ud);
  return result;
}

HostSettings kernelSettings() {
  HostSettings s = fltFreshSettings();
  s.openRoutine = kernOpen;
  s.readRoutine = kernRead;
  s.writeRoutine = kernWrite;
  s.seekRoutine = kernSeek;
  s.closeRoutine = kernClose;
  return s;
}

StreamScope::StreamScope(MemStreams &streams) { ctxApplySettings(&streams.settings); }

// Goes back to the kernel's routines, not to those in force before, so the end of an inner scope
// also ends the outer one's routing. Declare the MemStreams before its scope, so that it is
// destroyed after it.
StreamScope::~StreamScope() {
  HostSettings s = kernelSettings();
  ctxApplySettings(&s);
}

// Takes the width now, so the image must have it already: 9 pixels give 2 bytes, zero or less
// gives 0 and the collected rows stay empty.
void RowCollector::install(LoadRequest &request, const ImageDesc &image) {
  request.rowCallback = &RowCollector::callback;
  request.callbackData = reinterpret_cast<FltValue>(this);
  rowBytes = image.width > 0 ? (static_cast<size_t>(image.width) + 7) / 8 : 0;
}

int32_t FLT_CALL RowCollector::callback(FltValue callbackData, ImageDesc *, const uint8_t *row,
                                        uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                        FltValue hostValue) {
  RowCollector *c = reinterpret_cast<RowCollector *>(callbackData);
  c->rows.push_back({std::vector<uint8_t>(row, row + c->rowBytes), flags, rowIndex, rowCount,
                     hostValue, callbackData});
  // The row is stored before this test, so the row a load was stopped on is among those collected.
  if (rowIndex == c->stopAfter) return c->stopAnswer;
  return 1;
}

SaveSource::SaveSource(int32_t width, int32_t height, std::vector<std::vector<uint8_t>> rowData)
    : rows(std::move(rowData)) {
  prepared.width = width;
  prepared.height = height;
  prepared.orientation = 1;
  size_t rowBytes = width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 0;
  int32_t count = height > 0 ? height : 0;
  // Rows are cut or padded with zeros to fit the size, so a source made without data is all zero
  // bits.
  rows.resize(static_cast<size_t>(count));
  for (auto &r : rows) r.resize(rowBytes);
  rowBuffer.assign(rowBytes + 8, 0);
  colorRecord[10] = 200;
}

// Set by install and read by end. A source must outlive the saves made on its thread after it was
// installed.
static thread_local SaveSource *installedSource = nullptr;

void SaveSource::install(SaveRequest &request) {
  request.convertStart = &SaveSource::start;
  request.convertRow = &SaveSource::row;
  request.convertEnd = &SaveSource::end;
  request.hostData1 = reinterpret_cast<FltValue>(this);
  installedSource = this;
}

int32_t FLT_CALL SaveSource::start(ImageDesc *, ImageDesc **prepared, int32_t, FltValue *hostValue,
                                   uint8_t **rowBuffer, int32_t, FltValue hostData1,
                                   FltValue hostData2, uint8_t **colorRecord) {
  SaveSource *s = reinterpret_cast<SaveSource *>(hostData1);
  s->startCalls++;
  s->seenHostData1 = hostData1;
  s->seenHostData2 = hostData2;
  *hostValue = s->startHostValue;
  // The host value is written even when the start is refused; the three pointers are set only on
  // 1.
  if (s->startAnswer != 1) return s->startAnswer;
  *prepared = &s->prepared;
  *rowBuffer = s->rowBuffer.data();
  *colorRecord = s->colorRecord;
  return 1;
}

int32_t FLT_CALL SaveSource::row(ImageDesc *, ImageDesc *, uint8_t *rowBuffer, int32_t rowIndex,
                                 int32_t, FltValue, FltValue hostData1, FltValue, uint8_t *) {
  SaveSource *s = reinterpret_cast<SaveSource *>(hostData1);
  // Noted before the failure test, so rowsAsked ends with the row that failed. An index outside
  // the rows leaves the buffer as it was and still answers 1.
  s->rowsAsked.push_back(rowIndex);
  if (rowIndex == s->failRow) return s->rowAnswer;
  if (rowIndex >= 0 && static_cast<size_t>(rowIndex) < s->rows.size()) {
    const auto &r = s->rows[static_cast<size_t>(rowIndex)];
    std::copy(r.begin(), r.end(), rowBuffer);
  }
  return 1;
}

// convertEnd carries neither hostData value; the source installed last on
// this thread is the one being saved.

int32_t FLT_CALL SaveSource::end(ImageDesc *, ImageDesc **, FltValue *, uint8_t **, uint8_t **) {
  if (installedSource) installedSource->endCalls++;
  return 1;
}

InfoRequest infoRequest(StreamHandle handle, FileInfo *info, HostSettings *settings) {
  InfoRequest request{};
  request.handle = handle;
  request.info = info;
  request.settings = settings;
  return request;
}

LoadRequest loadRequest(const char *fileName, ImageDesc *image, RowCollector &rows,
                        HostSettings *settings) {
  LoadRequest request{};
  request.fileName = fileName;
  request.image = image;
  request.settings = settings;
  // Reads the image's width, so the image can't be null and must be sized first.
  rows.install(request, *image);
  return request;
}

SaveRequest saveRequest(const char *fileName, ImageDesc *image, SaveSource &source,
                        HostSettings *settings) {
  SaveRequest request{};
  request.fileName = fileName;
  request.image = image;
  request.bitsPerPixel = 1;
  request.settings = settings;
  // Makes this source the thread's current one, so build the request right before its own save
  // when a test has several sources.
  source.install(request);
  return request;
}

LoadOutcome loadFile(const std::string &fileName, int32_t width, int32_t height,
                     HostSettings *settings) {
  LoadOutcome out;
  out.image.width = width;
  out.image.height = height;
  RowCollector rows;
  LoadRequest request = loadRequest(fileName.c_str(), &out.image, rows, settings);
  out.status = fltLoad(&request);
  out.rows = rows.rows;
  return out;
}

static std::string tempRoot() {
  static std::string root = [] {
    std::string made = makeTempDir("xbmtest");
    // The exit handler can't capture, so it needs a static copy of the path. That copy is made
    // before the handler is registered and is therefore destroyed after it has run.
    static std::string toRemove = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(toRemove, ec);
    });
    return made;
  }();
  return root;
}

std::string writeTempFile(const std::string &name, const std::string &contents) {
  std::string path = tempRoot() + "/" + name;
  writeFile(path, contents);
  return path;
}

}  // namespace xbmtest
