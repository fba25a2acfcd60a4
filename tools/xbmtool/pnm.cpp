/*
 * Turns a PGM, PPM or PAM stream into rows of luminance or packed bits, one row per call. Opening
 * reads the header and sizes the buffers, and has to succeed with a positive width and height
 * before a row is asked for. A row goes from the file into raw_, where its samples are scaled to 8
 * bits, is spread out to RGBA in rgba_ and then reduced to luminance; next also runs the tone
 * mapper over it. Rows come in file order and are not counted here, so the caller must stop after
 * height of them.
 */
#include "pnm.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "input.h"
#include "luma.h"
#include "pbm.h"
#include "stdstreams.h"

namespace xbmtool {

namespace {

const size_t kPamLineLimit = 1024;  // a header line longer than this is not PAM

// One header line of a PAM, without its line end; false at the end of the file.
bool pamLine(FILE *file, std::string &line, bool &tooLong) {
  line.clear();
  tooLong = false;
  int c;
  while ((c = getc_unlocked(file)) != EOF && c != '\n') {
    // Checked before the append, so 1024 characters pass and the 1025th ends the reading. The
    // result is still true then, and tooLong has to be tested before the line is used.
    if (line.size() >= kPamLineLimit) {
      tooLong = true;
      return true;
    }
    line += static_cast<char>(c);
  }
  // A last line without a line end still counts; only an end of file with nothing read gives
  // false.
  return c != EOF || !line.empty();
}

// Accepts digits with optional white space around them, which also absorbs the CR of a CRLF line
// end. A sign, an empty text or anything after the number is refused. In that last case value has
// already been set, so it means something only when the result is true.
bool pamNumber(const std::string &text, int64_t high, int64_t &value) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
  size_t digits = i;
  int64_t n = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
    n = n * 10 + (text[i++] - '0');
    // Tested at every digit: n is at most high before the next multiplication, so a long run of
    // digits cannot overflow.
    if (n > high) return false;
  }
  if (i == digits) return false;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
  value = n;
  return i == text.size();
}

}  // namespace

PnmReader::~PnmReader() {
  if (file_) fclose(file_);
}

bool PnmReader::fail(Problem &problem, const std::string &what) {
  return toolFailure(problem, path_, what);
}

// The header lines of a PAM after its "P7": WIDTH, HEIGHT, DEPTH, MAXVAL,
// TUPLTYPE and comments, up to ENDHDR. The tuple type is not needed: the
// depth says which channels there are.
bool PnmReader::readPamHeader(Problem &problem) {
  // -1 marks a key not yet seen; pamNumber takes no sign, so a parsed value cannot be mistaken for
  // it. When a key is repeated, the last value stands.
  int64_t found[4] = {-1, -1, -1, -1};
  static const char *const kKeys[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
  static const int64_t kHigh[4] = {INT32_MAX, INT32_MAX, INT32_MAX, 65535};
  std::string line;
  bool tooLong;
  for (;;) {
    if (!pamLine(file_, line, tooLong))
      return fail(problem, malformed() + "the header ends before ENDHDR");
    if (tooLong) return fail(problem, malformed() + "a header line is too long");
    size_t start = 0;
    while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) start++;
    if (start == line.size() || line[start] == '#') continue;
    size_t end = start;
    while (end < line.size() && !isspace(static_cast<unsigned char>(line[end]))) end++;
    std::string key = line.substr(start, end - start);
    // The line end of ENDHDR has been consumed by now, so the stream stands at the first byte of
    // the samples.
    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") continue;
    int k = 0;
    while (k < 4 && key != kKeys[k]) k++;
    if (k == 4) return fail(problem, malformed() + "unknown header line " + printableFileText(key));
    if (!pamNumber(line.substr(end), kHigh[k], found[k]))
      return fail(problem, malformed() + "the " + kKeys[k] + " is not a number in range");
  }
  for (int k = 0; k < 4; k++)
    if (found[k] < 0) return fail(problem, malformed() + "the header gives no " + kKeys[k]);
  if (found[2] < 1 || found[2] > 4)
    return fail(problem,
                "PAM of depth " + std::to_string(found[2]) + " is not read (1 to 4 channels are)");
  width = static_cast<int32_t>(found[0]);
  height = static_cast<int32_t>(found[1]);
  channels_ = static_cast<int32_t>(found[2]);
  maxval_ = static_cast<uint32_t>(found[3]);
  return true;
}

bool PnmReader::open(const InputUse &use, int thresholdPercent, bool dither, uint64_t rowLimit,
                     Problem &problem) {
  path_ = inputName(use.path());
  file_ = openInputStream(use, problem);
  if (!file_) return false;
  setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  int p = getc_unlocked(file_), kind = getc_unlocked(file_);
  // strchr also finds the terminating null of its string, so a zero byte after the P needs its own
  // test.
  if (p != 'P' || !strchr("23567", kind) || kind == 0)
    return fail(problem,
                "not a PGM, PPM or PAM image (it does not start with P2, P3, P5, P6 or P7)");
  plain_ = kind == '2' || kind == '3';
  if (kind == '7') {
    format_ = "PAM";
    int c = getc_unlocked(file_);
    if (c != '\n' && !(c == '\r' && getc_unlocked(file_) == '\n'))
      return fail(problem, malformed() + "the magic number is not on a line of its own");
    if (!readPamHeader(problem)) return false;
  } else {
    format_ = kind == '2' || kind == '5' ? "PGM" : "PPM";
    channels_ = format_[1] == 'G' ? 1 : 3;
    int64_t w, h, m;
    std::string error;
    if (!netpbmReadNumber(file_, format_, "width", INT32_MAX, w, error) ||
        !netpbmReadNumber(file_, format_, "height", INT32_MAX, h, error) ||
        !netpbmReadNumber(file_, format_, "maxval", 65535, m, error))
      return fail(problem, error);
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    maxval_ = static_cast<uint32_t>(m);
  }
  if (maxval_ == 0) return fail(problem, malformed() + "the maxval is 0");
  // Width and height are checked by the caller; nothing below is allocated
  // for a size that is not positive or over the limit.
  if (width <= 0 || height <= 0) return true;
  uint64_t sampleBytes = maxval_ > 255 ? 2 : 1;
  // In 64 bits this cannot overflow: at most INT32_MAX pixels of 4 channels and 2 bytes, less than
  // 2^34.
  uint64_t rawBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(channels_) * sampleBytes;
  // Every row the reading works through, counted before any is allocated.
  uint64_t rowBytes = rawBytes + toneRowBytes(static_cast<uint64_t>(width), dither);
  if (!checkRowBudget(path_, rowBytes, rowLimit, problem, "the file's, " + toneRowNames(dither)))
    return false;
  if (rowBytes > SIZE_MAX / 2)
    return fail(problem, "a row of this image is too large for this build of xbmtool");
  // One entry for each value from 0 to maxval, so a sample must be checked against maxval_ before
  // it is looked up. Half of maxval is added to round: with maxval 100, sample 50 gives (12750 +
  // 50) / 100 = 128. Even 65535 * 255 fits in 32 bits.
  scale_.resize(maxval_ + 1);
  for (uint32_t v = 0; v <= maxval_; v++)
    scale_[v] = static_cast<uint8_t>((v * 255u + maxval_ / 2) / maxval_);
  // The binary formats need the full row of the file, two bytes a sample above maxval 255. The
  // plain ones size raw_ at their first row, at one byte a sample.
  if (!plain_) raw_.resize(static_cast<size_t>(rawBytes));
  rgba_.resize(4 * static_cast<size_t>(width));
  luma_.resize(static_cast<size_t>(width));
  tone_.init(width, thresholdPercent, dither);
  return true;
}

bool PnmReader::readRawRow(Problem &problem) {
  // raw_ keeps its full size from row to row although the scaled samples fill only its first half
  // when they are wide, so each read takes exactly one row of the file.
  if (fread(raw_.data(), 1, raw_.size(), file_) != raw_.size())
    return fail(problem, ferror(file_) ? "the file cannot be read: " + describeErrno(errno)
                                       : std::string("the ") + format_ +
                                             " data ends before the image is complete");
  size_t samples = static_cast<size_t>(width) * static_cast<size_t>(channels_);
  bool wide = maxval_ > 255;
  for (size_t i = 0; i < samples; i++) {
    // Wide samples have the high byte first: 0x01 0x2C is 300. Sample i is read from bytes 2i and
    // 2i + 1 and stored at i, so no sample still to be read is overwritten.
    uint32_t v = wide ? (static_cast<uint32_t>(raw_[2 * i]) << 8 | raw_[2 * i + 1]) : raw_[i];
    if (v > maxval_)
      return fail(problem,
                  malformed() + "a sample is larger than the maxval " + std::to_string(maxval_));
    // Samples are gathered in place; the row of the file is at least as long.
    raw_[i] = scale_[v];
  }
  return true;
}

bool PnmReader::readPlainRow(Problem &problem) {
  if (raw_.empty()) raw_.resize(static_cast<size_t>(width) * static_cast<size_t>(channels_));
  // Samples are taken by count, not by line, so a row of the image may span several lines of text
  // or share one.
  for (uint8_t &sample : raw_) {
    int c = netpbmSkipSpace(file_);
    if (c == EOF)
      return fail(problem,
                  std::string("the ") + format_ + " data ends before the image is complete");
    if (!isdigit(c)) return fail(problem, malformed() + "a sample is not a number");
    uint32_t v = 0;
    while ((c = getc_unlocked(file_)) != EOF && isdigit(c)) {
      v = v * 10 + static_cast<uint32_t>(c - '0');
      // Testing after each digit keeps v at 65535 or less before it is multiplied again, so it
      // cannot wrap round to an acceptable value.
      if (v > maxval_)
        return fail(problem,
                    malformed() + "a sample is larger than the maxval " + std::to_string(maxval_));
    }
    // The character that ended the number is put back for the search for the next sample.
    if (c != EOF) ungetc(c, file_);
    sample = scale_[v];
  }
  return true;
}

// Takes the next row of the file just as nextLuminance does, with luma_ as the space between. When
// dithering, the tone mapper carries error from one row to the next, so rows have to pass through
// it in order.
bool PnmReader::next(uint8_t *bits, Problem &problem) {
  if (!nextLuminance(luma_.data(), problem)) return false;
  tone_.map(luma_.data(), bits);
  return true;
}

bool PnmReader::nextLuminance(uint8_t *luma, Problem &problem) {
  if (!(plain_ ? readPlainRow(problem) : readRawRow(problem))) return false;
  const uint8_t *s = raw_.data();
  for (size_t x = 0; x < static_cast<size_t>(width); x++, s += channels_) {
    uint8_t *p = rgba_.data() + 4 * x;
    bool colour = channels_ >= 3;
    p[0] = s[0];
    p[1] = colour ? s[1] : s[0];
    p[2] = colour ? s[2] : s[0];
    // Alpha is the last channel of 2 or 4, and opaque where there is none: gray 200 with alpha 128
    // becomes 200, 200, 200, 128.
    p[3] = channels_ == 2 ? s[1] : channels_ == 4 ? s[3] : 255;
  }
  lumaOfRow(rgba_.data(), width, luma);
  return true;
}

}  // namespace xbmtool
