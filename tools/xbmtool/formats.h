// The image formats xbmtool reads and writes, told by content for inputs
// and by --to or the extension for outputs.
#ifndef XBMTOOL_FORMATS_H
#define XBMTOOL_FORMATS_H

#include <cstddef>
#include <string>

namespace xbmtool {

// Netpbm is the family on input (PBM, PGM, PPM, PAM) and raw PBM on output.
enum class Format { Unknown, Xbm, Netpbm, Png };

// The one table of the formats xbmtool knows: what --from and --to take,
// the extensions, the magic numbers, which are read and which written. The
// options, help texts, completion and messages take their lists from it.
struct FormatInfo {
  const char *name;   // for --from and --to, and the extension: "pgm"
  const char *label;  // in messages: "PGM"
  Format family;
  char netpbmKind;    // the digit of its raw magic number ('5'), 0 for none or any
  const char *magic;  // how its content is told, for the help
  bool to;            // --to takes it
  Format writtenAs;   // what an output named with its extension gets, if any
};
extern const FormatInfo kFormats[];
extern const size_t kFormatCount;

// "xbm, pbm or png": the names of the formats written (--to), or of those read.
std::string formatNames(bool written);
// "XBM, PBM, ... or PNG": the labels of the formats read.
std::string formatLabels();
// A help text with "@TO@", "@FROM@" and "@READ@" put in from the table.
std::string withFormats(const char *help);

// --from: any name of the table. `netpbmKind`, when given, gets the digit
// of the raw magic number the name stands for, 0 for pnm.
Format inputFormatNamed(const std::string &name, char *netpbmKind = nullptr);
// --to: a name the table writes.
Format outputFormatNamed(const std::string &name);
// "XBM", "PBM", "PNG" (the name of what is written).
const char *outputFormatLabel(Format format);
// ".xbm", ".pbm", ".png": the extension an output of a batch gets.
std::string outputExtension(Format format);

// What the extension of a file name says.
struct Extension {
  std::string label;                  // "GIF" for a.gif; empty when it names no image format
  Format writable = Format::Unknown;  // the format written under it, if xbmtool writes it
  bool readable = false;              // a format xbmtool reads
};
Extension extensionOf(const std::string &path);

// What follows the last '/' of a path.
std::string baseName(const std::string &path);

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
