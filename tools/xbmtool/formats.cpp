#include "formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace xbmtool {

namespace {

struct ExtensionEntry {
  const char *extension;
  const char *label;
  Format writable;
  bool read;  // an input format: taken off for the base name of an output
};

const ExtensionEntry kExtensions[] = {
    {"xbm", "XBM", Format::Xbm, true},        {"pbm", "PBM", Format::Netpbm, true},
    {"pnm", "PNM", Format::Netpbm, true},     {"png", "PNG", Format::Png, true},
    {"pgm", "PGM", Format::Unknown, true},    {"ppm", "PPM", Format::Unknown, true},
    {"pam", "PAM", Format::Unknown, true},    {"gif", "GIF", Format::Unknown, false},
    {"jpg", "JPEG", Format::Unknown, false},  {"jpeg", "JPEG", Format::Unknown, false},
    {"bmp", "BMP", Format::Unknown, false},   {"tif", "TIFF", Format::Unknown, false},
    {"tiff", "TIFF", Format::Unknown, false}, {"webp", "WebP", Format::Unknown, false},
    {"ico", "ICO", Format::Unknown, false},   {"xpm", "XPM", Format::Unknown, false},
    {"svg", "SVG", Format::Unknown, false},   {"tga", "TGA", Format::Unknown, false},
    {"pcx", "PCX", Format::Unknown, false},
};

std::string baseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const ExtensionEntry *entryOf(const std::string &path) {
  std::string base = baseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  std::string ext = base.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const ExtensionEntry &e : kExtensions)
    if (ext == e.extension) return &e;
  return nullptr;
}

}  // namespace

Format inputFormatNamed(const std::string &name, char *netpbmKind) {
  static const char *const kNetpbm[][2] = {
      {"pbm", "4"}, {"pgm", "5"}, {"ppm", "6"}, {"pam", "7"}, {"pnm", ""}};
  if (name == "xbm") return Format::Xbm;
  if (name == "png") return Format::Png;
  for (const auto &entry : kNetpbm) {
    if (name != entry[0]) continue;
    if (netpbmKind) *netpbmKind = entry[1][0];
    return Format::Netpbm;
  }
  return Format::Unknown;
}

Format outputFormatNamed(const std::string &name) {
  if (name == "xbm") return Format::Xbm;
  if (name == "pbm") return Format::Netpbm;
  if (name == "png") return Format::Png;
  return Format::Unknown;
}

const char *outputFormatLabel(Format format) {
  switch (format) {
    case Format::Xbm: return "XBM";
    case Format::Netpbm: return "PBM";
    case Format::Png: return "PNG";
    default: return "?";
  }
}

Extension extensionOf(const std::string &path) {
  Extension result;
  if (const ExtensionEntry *e = entryOf(path)) {
    result.label = e->label;
    result.writable = e->writable;
    result.readable = e->read;
  }
  return result;
}

std::string outputBaseName(const std::string &path) {
  std::string base = baseName(path);
  const ExtensionEntry *e = entryOf(base);
  return e && e->read ? base.substr(0, base.rfind('.')) : base;
}

Format formatOfContent(const std::string &path, char *netpbmKind) {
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
