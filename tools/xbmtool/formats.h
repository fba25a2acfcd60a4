// The image formats xbmtool reads and writes, told by content for inputs
// and by --to or the extension for outputs.
#ifndef XBMTOOL_FORMATS_H
#define XBMTOOL_FORMATS_H

#include <cstddef>
#include <string>

namespace xbmtool {

// Netpbm is the family on input (PBM, PGM, PPM, PAM) and raw PBM on output.
enum class Format { Unknown, Xbm, Netpbm, Png };

// --from: xbm, png, or one of pbm, pgm, ppm, pnm, pam for the netpbm family.
// `netpbmKind`, when given, gets the digit of the raw magic number the name
// stands for ('4' for pbm, '5' pgm, '6' ppm, '7' pam), 0 for pnm.
Format inputFormatNamed(const std::string &name, char *netpbmKind = nullptr);
// --to: xbm, pbm or png.
Format outputFormatNamed(const std::string &name);
// "XBM", "PBM", "PNG" (the name of what is written).
const char *outputFormatLabel(Format format);

// What the extension of a file name says.
struct Extension {
  std::string label;                  // "GIF" for a.gif; empty when it names no image format
  Format writable = Format::Unknown;  // the format written under it, if xbmtool writes it
  bool readable = false;              // a format xbmtool reads
};
Extension extensionOf(const std::string &path);

// The base name of an input less an extension of a format xbmtool reads:
// icons/arrow.png and icons/arrow give "arrow".
std::string outputBaseName(const std::string &path);

// The format the first bytes of the file give: PNG's signature or a netpbm
// magic number (P1 to P7). Unknown when they give neither, or when the
// file is not a regular one (a pipe's first bytes cannot be read twice) or
// cannot be read; the XBM module then decides.
// `netpbmKind`, when given, gets the digit of a netpbm magic number.
Format formatOfContent(const std::string &path, char *netpbmKind = nullptr);
// The same for first bytes already read.
Format formatOfBytes(const unsigned char *head, size_t size, char *netpbmKind = nullptr);
// How many first bytes formatOfBytes needs, given the `size` read so far: a
// pipe is read no further than its format needs, so that a writer that
// waits for the tool is not waited for in turn.
size_t magicBytesNeeded(const unsigned char *head, size_t size);

}  // namespace xbmtool

#endif
