// The fault matrix: info, load and save are run once to record every
// allocation and every stream call, then once more for each of them with
// that one call failing in each way it can. Each run must end with the status
// the rules below give, with no block left, with every stream the module
// opened closed again, and (for a save) with exactly one convertEnd. A fault
// whose result the module does not examine must leave the result as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filter/xbmfilter.h"
#include "imgkernel/imgkernel.h"
#include "support/harness.h"

namespace {

using xbmtest::Fault;
using xbmtest::MemStreams;
using xbmtest::StreamCall;
using xbmtest::StreamOp;

// What a stream call or an allocation is for, told from the recorded run.
enum class Role {
  Open,
  ProbeRewind,
  ProbeRead,
  HeaderEntry,
  HeaderRewind,
  LinePosition,
  LineRead,
  BraceQuery,
  HeaderRestore,
  DataSeek,
  RowBack,
  LoadClose,
  WriteStart,
  HeaderWrite,
  RowWrite,
  SaveClose,
  ProbeBuffer,
  NameBlock,
  RowBuffer,
  StageBuffer,
  Unknown
};

const char *roleName(Role role) {
  static const char *const names[] = {
      "open",           "probe rewind",  "probe read",          "header entry query",
      "header rewind",  "line position", "line read",           "brace position",
      "header restore", "move to data",  "step back after row", "load close",
      "save rewind",    "header write",  "row write",           "save close",
      "probe buffer",   "name block",    "row buffer",          "staging buffer",
      "unknown"};
  return names[static_cast<int>(role)];
}

constexpr Fault kAllocationFails = Fault::None;  // in an allocation's rule: the kernel gives null

struct Rule {
  Role role;
  Fault fault;
  int32_t status;
};

// The probe's moves and reads, the header parser's entry query and its
// restoring seek, and a load's close are not examined; a position the line
// reader or the decoder cannot learn or set is a failed seek; a save that
// cannot write all its text or close its file failed to write.
const Rule kRules[] = {
    {Role::Open, Fault::OpenFails, FLT_OPEN_FAILED},
    {Role::ProbeRewind, Fault::SeekFails, FLT_SUCCESS},
    {Role::ProbeRead, Fault::ReadError, FLT_SUCCESS},
    {Role::ProbeRead, Fault::ReadEnd, FLT_SUCCESS},
    {Role::HeaderEntry, Fault::SeekFails, FLT_SUCCESS},
    {Role::HeaderRewind, Fault::SeekFails, FLT_SEEK_FAILED},
    {Role::LinePosition, Fault::SeekFails, FLT_SEEK_FAILED},
    {Role::LineRead, Fault::ReadError, FLT_READ_FAILED},
    {Role::LineRead, Fault::ReadEnd, FLT_BAD_TEXT},
    {Role::BraceQuery, Fault::SeekFails, FLT_SEEK_FAILED},
    {Role::HeaderRestore, Fault::SeekFails, FLT_SUCCESS},
    {Role::DataSeek, Fault::SeekFails, FLT_SEEK_FAILED},
    {Role::RowBack, Fault::SeekFails, FLT_SEEK_FAILED},
    {Role::LoadClose, Fault::CloseFails, FLT_SUCCESS},
    {Role::WriteStart, Fault::SeekFails, FLT_SEEK_FAILED},
    {Role::HeaderWrite, Fault::WriteShort, FLT_WRITE_FAILED},
    {Role::RowWrite, Fault::WriteShort, FLT_WRITE_FAILED},
    {Role::SaveClose, Fault::CloseFails, FLT_WRITE_FAILED},
    {Role::ProbeBuffer, kAllocationFails, FLT_SUCCESS},  // the info goes on without the probe
    {Role::NameBlock, kAllocationFails, FLT_NO_MEMORY},
    {Role::RowBuffer, kAllocationFails, FLT_NO_MEMORY},
    {Role::StageBuffer, kAllocationFails, FLT_NO_BUFFER},
};

bool ruleFor(Role role, Fault fault, int32_t &status) {
  for (const Rule &r : kRules)
    if (r.role == role && r.fault == fault) {
      status = r.status;
      return true;
    }
  return false;
}

enum class Op { Info, Load, Save };

// Roles of a reader's calls: the probe (info) or the open (load); the header
// parser's entry query and rewind; line reads, each a position query, a read
// and a seek; after the bits line the brace's position and the restoring
// seek; a load then moves to the data, reads rows and steps back after a
// row's last comma, and closes.
std::vector<Role> readerRoles(const std::vector<StreamCall> &log, bool info) {
  std::vector<Role> roles(log.size(), Role::Unknown);
  size_t i = 0;
  auto take = [&](StreamOp op, Role role) {
    if (i < log.size() && log[i].op == op) roles[i++] = role;
  };
  if (info) {
    take(StreamOp::Seek, Role::ProbeRewind);
    take(StreamOp::Read, Role::ProbeRead);
  } else {
    take(StreamOp::Open, Role::Open);
  }
  take(StreamOp::Seek, Role::HeaderEntry);
  take(StreamOp::Seek, Role::HeaderRewind);
  bool inRows = false;
  while (i < log.size()) {
    const size_t before = i;
    if (log[i].op == StreamOp::Seek && i + 1 < log.size() && log[i + 1].op == StreamOp::Read) {
      roles[i++] = Role::LinePosition;
      roles[i++] = Role::LineRead;
      take(StreamOp::Seek, Role::LinePosition);
    } else if (!inRows) {
      take(StreamOp::Seek, Role::BraceQuery);
      take(StreamOp::Seek, Role::HeaderRestore);
      if (!info) take(StreamOp::Seek, Role::DataSeek);
      inRows = true;
    } else {
      take(StreamOp::Seek, Role::RowBack);
      take(StreamOp::Close, Role::LoadClose);
    }
    if (i == before) break;  // a call out of the pattern stays Unknown
  }
  return roles;
}

std::vector<Role> saveRoles(const std::vector<StreamCall> &log) {
  std::vector<Role> roles;
  for (const StreamCall &c : log) {
    switch (c.op) {
      case StreamOp::Open: roles.push_back(Role::Open); break;
      case StreamOp::Seek: roles.push_back(Role::WriteStart); break;
      case StreamOp::Write:
        roles.push_back(roles.back() == Role::WriteStart ? Role::HeaderWrite : Role::RowWrite);
        break;
      case StreamOp::Close: roles.push_back(Role::SaveClose); break;
      default: roles.push_back(Role::Unknown);
    }
  }
  return roles;
}

struct Case {
  const char *name;
  Op op;
  std::string text;         // the XBM file of info and load
  int32_t width, height;    // image of load and save
  int32_t orientation = 1;  // save
  uint8_t colorByte = 200;  // save
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

struct Outcome {
  int32_t status = 0;
  std::vector<StreamCall> log;
  int openStreams = 0;
  int endCalls = 0;
  FileInfo info{};
  std::vector<std::vector<uint8_t>> rows;  // delivered by a load
  std::string saved;                       // written by a save
};

std::vector<uint8_t> patternRow(int32_t width, int32_t index) {
  std::vector<uint8_t> row((static_cast<size_t>(width) + 7) / 8);
  for (size_t b = 0; b < row.size(); ++b) row[b] = static_cast<uint8_t>(index * 37 + b * 11 + 1);
  return row;
}

// One run of the case's operation, with at most one fault armed: an
// allocation (allocation > 0) or the stream call at faultAt.
Outcome run(const Case &c, uint32_t allocation, size_t faultAt, Fault fault) {
  Outcome out;
  MemStreams streams;
  streams.files["in.xbm"] = c.text;
  if (fault != Fault::None) streams.failCall(faultAt, fault);
  if (c.op == Op::Info) {
    InfoRequest request =
        xbmtest::infoRequest(streams.openForHost("in.xbm"), &out.info, &streams.settings);
    kernFailAllocation(allocation);
    out.status = fltInfo(&request);
  } else if (c.op == Op::Load) {
    ImageDesc image{};
    image.width = c.width;
    image.height = c.height;
    xbmtest::RowCollector rows;
    LoadRequest request = xbmtest::loadRequest("in.xbm", &image, rows, &streams.settings);
    kernFailAllocation(allocation);
    out.status = fltLoad(&request);
    for (size_t r = 0; r < rows.rows.size(); ++r) {
      EXPECT_EQ(rows.rows[r].index, static_cast<int32_t>(r)) << "rows out of order";
      out.rows.push_back(rows.rows[r].bytes);
    }
  } else {
    const int32_t count = c.orientation >= 5 && c.orientation <= 8 ? c.width : c.height;
    std::vector<std::vector<uint8_t>> data;
    for (int32_t r = 0; r < count; ++r) data.push_back(patternRow(c.width, r));
    xbmtest::SaveSource source(c.width, count, data);
    source.prepared.height = c.height;
    source.prepared.orientation = c.orientation;
    source.colorRecord[10] = c.colorByte;
    ImageDesc image = source.prepared;
    SaveRequest request = xbmtest::saveRequest("out.xbm", &image, source, &streams.settings);
    kernFailAllocation(allocation);
    out.status = fltSave(&request);
    EXPECT_EQ(source.startCalls, 1);
    out.endCalls = source.endCalls;
    out.saved = streams.files["out.xbm"];
  }
  kernFailAllocation(0);
  out.log = streams.log;
  out.openStreams = streams.openCount();
  return out;
}

// Width 16, height 3: hot-spot defines, the brace on the line after the
// declaration, a comment field, rows running over a line end.
const char kBraceNextLine[] =
    "#define img_width 16\n"
    "#define img_height 3\n"
    "#define img_x_hot 1\n"
    "static unsigned char img_bits[] =\n"
    "{ 0x01, 0x02, 0x03, /* three */\n"
    "  0x04, 0x05, 0x06 };\n";

// Width 40 in 16-bit elements (three per row, the last one's high byte
// dropped), 12 rows on one line longer than a line buffer, after enough
// preamble that the probe reads only part of the file.
std::string shortElementsLongLine() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "/* preamble line " + std::to_string(i) + " */\n";
  text += "#define wide_width 40\n#define wide_height 12\nstatic short wide_bits[] = {";
  for (int i = 0; i < 36; ++i) text += " 0x" + std::to_string(1000 + i * 7) + ",";
  text += " 0x0 };\n";
  return text;
}

std::vector<Case> cases() {
  return {
      {"InfoBraceNextLine", Op::Info, kBraceNextLine, 0, 0},
      {"InfoShortLongLine", Op::Info, shortElementsLongLine(), 0, 0},
      {"LoadBraceNextLine", Op::Load, kBraceNextLine, 16, 3},
      {"LoadShortLongLine", Op::Load, shortElementsLongLine(), 40, 12},
      {"SaveSmall", Op::Save, "", 3, 2},
      // 150 bytes a row: more than one write per row; bottom-up; inverted.
      {"SaveWideBottomUpInverted", Op::Save, "", 1200, 3, 4, 10},
  };
}

// The operation's own allocations, in order; a save takes one for its header
// and one for each row.
std::vector<Role> allocationRolesOf(const Case &c) {
  if (c.op == Op::Info) return {Role::ProbeBuffer, Role::NameBlock};
  if (c.op == Op::Load) return {Role::NameBlock, Role::RowBuffer};
  return std::vector<Role>(1 + static_cast<size_t>(c.height), Role::StageBuffer);
}

Outcome runOnNewThread(const Case &c, uint32_t allocation) {
  Outcome out;
  std::thread([&] { out = run(c, allocation, SIZE_MAX, Fault::None); }).join();
  return out;
}

class FaultMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(FaultMatrix, EveryFailingCallGivesItsStatusAndLeavesNothing) {
  const Case &c = GetParam();
  run(c, 0, SIZE_MAX, Fault::None);  // the thread's context is made here, not counted below
  const int32_t blocks = kernOutstandingBlocks();
  const uint32_t allocationsBefore = kernAllocationCount();
  const Outcome clean = run(c, 0, SIZE_MAX, Fault::None);
  const uint32_t allocations = kernAllocationCount() - allocationsBefore;
  ASSERT_EQ(clean.status, FLT_SUCCESS);
  const int openAfter = c.op == Op::Info ? 1 : 0;  // the host's own stream stays open

  const std::vector<Role> streamRoles =
      c.op == Op::Save ? saveRoles(clean.log) : readerRoles(clean.log, c.op == Op::Info);
  const std::vector<Role> allocationRoles = allocationRolesOf(c);
  ASSERT_EQ(allocations, allocationRoles.size()) << "allocations beyond the known ones";

  auto check = [&](const Outcome &got, Role role, Fault fault, const std::string &what) {
    SCOPED_TRACE(what + " (" + roleName(role) + ")");
    int32_t want = 0;
    ASSERT_TRUE(ruleFor(role, fault, want)) << "no rule";
    EXPECT_EQ(got.status, want);
    EXPECT_EQ(kernOutstandingBlocks(), blocks);
    EXPECT_EQ(got.openStreams, openAfter);
    if (c.op == Op::Save) {
      EXPECT_EQ(got.endCalls, 1);
    }
    if (got.status == FLT_SUCCESS) {  // a fault that is not examined changes nothing
      EXPECT_EQ(got.rows, clean.rows);
      EXPECT_EQ(std::memcmp(&got.info, &clean.info, sizeof got.info), 0);
    }
  };

  for (uint32_t n = 1; n <= allocations; ++n)
    check(run(c, n, SIZE_MAX, Fault::None), allocationRoles[n - 1], kAllocationFails,
          "allocation " + std::to_string(n) + " null");
  size_t runs = allocations;
  for (size_t i = 0; i < clean.log.size(); ++i) {
    for (Fault fault : xbmtest::faultsFor(clean.log[i].op)) {
      check(run(c, 0, i, fault), streamRoles[i], fault,
            "call " + std::to_string(i) + " " + xbmtest::faultName(fault));
      ++runs;
    }
  }
  RecordProperty("runs", static_cast<int>(runs));
}

// A thread's first call makes its context first. Without memory for it the
// call goes on, and the driver's own settings step makes the context: the
// result stays as it was, and the context goes when the thread ends.
TEST_P(FaultMatrix, NoMemoryForTheThreadsContextChangesNothing) {
  const Case &c = GetParam();
  const int32_t blocks = kernOutstandingBlocks();
  const uint32_t before = kernAllocationCount();
  const Outcome clean = runOnNewThread(c, 0);
  const uint32_t contextAllocations =
      kernAllocationCount() - before - static_cast<uint32_t>(allocationRolesOf(c).size());
  ASSERT_EQ(clean.status, FLT_SUCCESS);
  ASSERT_GT(contextAllocations, 0u);
  EXPECT_EQ(kernOutstandingBlocks(), blocks);
  for (uint32_t n = 1; n <= contextAllocations; ++n) {
    SCOPED_TRACE("context allocation " + std::to_string(n) + " null");
    const Outcome got = runOnNewThread(c, n);
    EXPECT_EQ(got.status, FLT_SUCCESS);
    EXPECT_EQ(got.rows, clean.rows);
    EXPECT_EQ(got.saved, clean.saved);
    EXPECT_EQ(std::memcmp(&got.info, &clean.info, sizeof got.info), 0);
    EXPECT_EQ(kernOutstandingBlocks(), blocks);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::ValuesIn(cases()),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
