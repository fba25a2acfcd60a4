// PBM, the plain (P1) and raw (P4) bitmaps: read row by row, written raw;
// the header numbers of the whole netpbm family.
#ifndef XBMTOOL_PBM_H
#define XBMTOOL_PBM_H

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "input.h"
#include "outfile.h"

namespace xbmtool {

// The header numbers of every netpbm format stand between white space and
// comments ("#" to the end of the line). Skips both; answers the next byte
// without taking it, or EOF.
int netpbmSkipSpace(FILE *file);
// Reads a number of at most `high` and the one white-space byte after it.
// `format` and `what` ("PGM", "maxval") word the error.
bool netpbmReadNumber(FILE *file, const char *format, const char *what, int64_t high,
                      int64_t &value, std::string &error);

class PbmReader : public RowSource {
 public:
  PbmReader() = default;
  PbmReader(const PbmReader &) = delete;
  PbmReader &operator=(const PbmReader &) = delete;
  ~PbmReader() override;

  // Reads the header; width and height are known afterwards.
  bool open(const InputUse &use, Problem &problem);
  bool next(uint8_t *bits, Problem &problem) override;

 private:
  bool fail(Problem &problem, const std::string &what);
  bool readNumber(const char *what, int32_t &value, Problem &problem);

  std::string path_;
  FILE *file_ = nullptr;
  bool plain_ = false;
};

class PbmWriter : public RowSink {
 public:
  PbmWriter(OutputFile &out, int32_t width, int32_t height);
  bool row(const uint8_t *bits, Problem &problem) override;
  bool finish(Problem &problem) override;

 private:
  bool check(Problem &problem);
  OutputFile &out_;
  size_t rowBytes_;
};

}  // namespace xbmtool

#endif
