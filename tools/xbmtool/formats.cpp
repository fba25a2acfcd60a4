/*
 * Decides which image format a name, an extension or a file's first bytes stand for, and builds
 * the format lists put into help and messages. Names, extensions and lists come from kFormats, so
 * a changed row alters them together. Detection by content does not consult that table:
 * formatOfContent reads up to eight bytes of a regular file and passes them to formatOfBytes. A
 * caller reading a pipe asks magicBytesNeeded how far to read first.
 */
#include "formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace xbmtool {

namespace {

// Image formats xbmtool neither reads nor writes, known by their extension
// so that a name that promises one is answered in its words.
const char *const kForeign[][2] = {
    {"gif", "GIF"},  {"jpg", "JPEG"},  {"jpeg", "JPEG"}, {"bmp", "BMP"},
    {"tif", "TIFF"}, {"tiff", "TIFF"}, {"webp", "WebP"}, {"ico", "ICO"},
    {"xpm", "XPM"},  {"svg", "SVG"},   {"tga", "TGA"},   {"pcx", "PCX"},
};

// The first word gets no joiner, so a list of one stays bare; the last of several gets " or ", as
// in "xbm, pbm or png".
std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (size_t i = 0; i < words.size(); i++)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

// The extension of a file name, lower case; empty when it has none.
std::string extensionText(const std::string &path) {
  std::string base = baseName(path);
  size_t dot = base.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".png" has none.
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = base.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const FormatInfo *formatNamed(const std::string &name) {
  for (size_t i = 0; i < kFormatCount; i++)
    if (name == kFormats[i].name) return &kFormats[i];
  return nullptr;
}

}  // namespace

std::string baseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Row order is the order of the lists, and the output lookups take the first row of a family that
// has `to` set. netpbmKind holds a character, '4' and not 4, because it is compared with bytes of
// a file.
const FormatInfo kFormats[] = {
    {"xbm", "XBM", Format::Xbm, 0, "what the XBM module takes (the default)", true, Format::Xbm},
    {"pbm", "PBM", Format::Netpbm, '4', "P1 or P4", true, Format::Netpbm},
    {"pgm", "PGM", Format::Netpbm, '5', "P2 or P5", false, Format::Unknown},
    {"ppm", "PPM", Format::Netpbm, '6', "P3 or P6", false, Format::Unknown},
    {"pnm", "PNM", Format::Netpbm, 0, "P1 to P6 (the three above)", false, Format::Netpbm},
    {"pam", "PAM", Format::Netpbm, '7', "P7", false, Format::Unknown},
    {"png", "PNG", Format::Png, 0, "the PNG signature", true, Format::Png},
};
const size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

std::string formatNames(bool written) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kFormatCount; i++)
    if (!written || kFormats[i].to) names.push_back(kFormats[i].name);
  return joined(names);
}

// Leaves out pnm, the one Netpbm row with kind 0, since it only groups the others.
std::string formatLabels() {
  std::vector<std::string> labels;
  for (size_t i = 0; i < kFormatCount; i++)
    if (kFormats[i].netpbmKind || kFormats[i].family != Format::Netpbm)
      labels.push_back(kFormats[i].label);
  return joined(labels);
}

std::string withFormats(const char *help) {
  std::string text = help;
  const std::pair<const char *, std::string> fields[] = {
      {"@TO@", formatNames(true)}, {"@FROM@", formatNames(false)}, {"@READ@", formatLabels()}};
  // Each search starts again from the beginning of the text, so a value that contained its own
  // field would never let the loop end.
  for (const auto &[field, value] : fields)
    for (size_t at; (at = text.find(field)) != std::string::npos;)
      text.replace(at, strlen(field), value);
  return text;
}

// `netpbmKind` is left untouched for an unknown name or another family, so the caller must set it
// beforehand.
Format inputFormatNamed(const std::string &name, char *netpbmKind) {
  const FormatInfo *f = formatNamed(name);
  if (!f) return Format::Unknown;
  if (netpbmKind && f->family == Format::Netpbm) *netpbmKind = f->netpbmKind;
  return f->family;
}

Format outputFormatNamed(const std::string &name) {
  const FormatInfo *f = formatNamed(name);
  return f && f->to ? f->family : Format::Unknown;
}

const char *outputFormatLabel(Format format) {
  for (size_t i = 0; i < kFormatCount; i++)
    if (kFormats[i].to && kFormats[i].family == format) return kFormats[i].label;
  return "?";
}

std::string outputExtension(Format format) {
  for (size_t i = 0; i < kFormatCount; i++)
    if (kFormats[i].to && kFormats[i].family == format) return std::string(".") + kFormats[i].name;
  return "";
}

Extension extensionOf(const std::string &path) {
  Extension result;
  std::string ext = extensionText(path);
  // A name can be readable without being writable: "a.pgm" gets the label PGM and writable stays
  // Unknown.
  if (const FormatInfo *f = ext.empty() ? nullptr : formatNamed(ext)) {
    result.label = f->label;
    result.writable = f->writtenAs;
    result.readable = true;
  }
  for (const auto &foreign : kForeign)
    if (ext == foreign[0]) result.label = foreign[1];
  return result;
}

std::string outputBaseName(const std::string &path) {
  std::string base = baseName(path);
  // readable implies a dot after the first character, so rfind finds one. "a.b.png" gives "a.b",
  // while "a.gif" keeps its whole name.
  return extensionOf(base).readable ? base.substr(0, base.rfind('.')) : base;
}

Format formatOfContent(const std::string &path, char *netpbmKind) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the check
  // below then turns away.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Format::Unknown;
  // Only a regular file is read ahead: from a pipe the bytes would be gone.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Format::Unknown;
  }
  unsigned char head[8];
  size_t got = 0;
  // A read may deliver less than asked, so it repeats until eight bytes, the end or an error; a
  // shorter file is judged by what it gave.
  while (got < sizeof head) {
    ssize_t n = read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return formatOfBytes(head, got, netpbmKind);
}

size_t magicBytesNeeded(const unsigned char *head, size_t size) {
  if (size == 0) return 1;
  // The answer grows with what is known: one byte first, then 8 after 0x89 or 3 after 'P'. Any
  // other first byte settles it, so the caller stops at 1.
  return head[0] == 0x89 ? 8 : head[0] == 'P' ? 3 : 1;
}

Format formatOfBytes(const unsigned char *head, size_t got, char *netpbmKind) {
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got >= 8 && memcmp(head, kPngSignature, 8) == 0) return Format::Png;
  // A netpbm magic number is followed by white space (or a comment).
  if (got >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
      (std::isspace(head[2]) || head[2] == '#')) {
    if (netpbmKind) *netpbmKind = static_cast<char>(head[1]);
    return Format::Netpbm;
  }
  return Format::Unknown;
}

}  // namespace xbmtool
