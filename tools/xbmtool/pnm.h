// PGM (P2, P5), PPM (P3, P6) and PAM (P7): gray and colour images of any
// maxval from 1 to 65535, read row by row and reduced to one bit per pixel
// by the rules of PNG input.
#ifndef XBMTOOL_PNM_H
#define XBMTOOL_PNM_H

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "input.h"
#include "pngfile.h"

namespace xbmtool {

class PnmReader : public RowSource {
 public:
  PnmReader() = default;
  PnmReader(const PnmReader &) = delete;
  PnmReader &operator=(const PnmReader &) = delete;
  ~PnmReader() override;

  // Reads the header. Every row the reading holds (the file's, and those
  // of toneRowBytes) is counted against rowLimit before any is allocated.
  bool open(const InputUse &use, int thresholdPercent, bool dither, uint64_t rowLimit,
            Problem &problem);
  bool next(uint8_t *bits, Problem &problem) override;
  bool nextLuminance(uint8_t *luma, Problem &problem) override;

 private:
  bool fail(Problem &problem, const std::string &what);
  bool readPamHeader(Problem &problem);
  bool readRawRow(Problem &problem);
  bool readPlainRow(Problem &problem);
  std::string malformed() const { return std::string("malformed ") + format_ + ": "; }

  std::string path_;
  FILE *file_ = nullptr;
  const char *format_ = "PGM";
  bool plain_ = false;
  int32_t channels_ = 1;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha
  uint32_t maxval_ = 255;
  std::vector<uint8_t> scale_;  // a sample to 8 bits, rounded
  std::vector<uint8_t> raw_;    // one row as the file holds it
  std::vector<uint8_t> rgba_;
  std::vector<uint8_t> luma_;
  ToneMapper tone_;
};

}  // namespace xbmtool

#endif
