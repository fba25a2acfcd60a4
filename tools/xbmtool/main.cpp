// xbmtool: inspects, converts and shows XBM bitmaps through the XBM module,
// which it loads at run time like an imaging toolkit.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "common.h"
#include "module.h"
#include "outfile.h"
#include "pbm.h"
#include "pngfile.h"
#include "show.h"
#include "stdstreams.h"
#include "xbmhost.h"

namespace xbmtool {
namespace {

const uint64_t kDefaultMaxRowBytes = 64ull << 20;
const uint64_t kDefaultMaxPixels = 1ull << 28;  // 16384 x 16384

const char kMainHelp[] =
    "usage: xbmtool [--module PATH] COMMAND ...\n"
    "\n"
    "Inspects, converts and shows X11 bitmaps (XBM) through the XBM filter module.\n"
    "\n"
    "commands:\n"
    "  info [--json] FILE...        size of each XBM file\n"
    "  convert IN OUT [options]     XBM to PBM or PNG, PBM or PNG to XBM, XBM to XBM\n"
    "  show FILE [options]          draw an XBM image in the terminal\n"
    "\n"
    "  --module PATH   the module to load (else $XBMTOOL_MODULE, else beside xbmtool)\n"
    "  --help          this text; COMMAND --help describes a command\n"
    "  --version       the version\n";

const char kInfoHelp[] =
    "usage: xbmtool info [--json] FILE...\n"
    "\n"
    "Prints \"FILE: W x H, 1 bit per pixel, N bytes\" for each XBM file, N being the\n"
    "size with rows padded to 4 bytes. Sizes are shown as the file gives them.\n"
    "\n"
    "  --json   one JSON object per line: file, status, and on success width,\n"
    "           height, bitsPerPixel, imageSize; on failure error\n"
    "\n"
    "Exit status: 0 when every file is XBM, 1 otherwise, 2 for a usage error.\n";

const char kConvertHelp[] =
    "usage: xbmtool convert IN OUT [options]\n"
    "\n"
    "Formats come from the extensions .xbm, .pbm and .png. XBM becomes raw PBM (P4)\n"
    "or 1-bit grayscale PNG; PBM (P1 or P4) or PNG (any colour type and depth)\n"
    "becomes XBM; XBM to XBM rewrites the file. A set XBM bit is black. OUT is\n"
    "replaced only by a complete file.\n"
    "\n"
    "  --invert            write the negative image\n"
    "  --threshold N       PNG input: black below N percent luminance (default 50)\n"
    "  --dither            PNG input: Floyd-Steinberg dithering instead of a threshold\n"
    "  --name IDENT        XBM output: the C identifier, at most 221 characters\n"
    "                      (default: from OUT's name, blanks and periods becoming\n"
    "                      underscores)\n"
    "  --from FMT, --to FMT  xbm, pbm or png, whatever the extensions say\n"
    "  --max-row-bytes N   refuse images whose row needs more than N bytes\n"
    "                      (default 67108864)\n"
    "  --max-pixels N      PNG input: refuse images of more than N pixels, and\n"
    "                      interlaced ones that need more than N / 8 bytes held\n"
    "                      (default 268435456)\n";

static_assert(FLT_IDENTIFIER_MAX == 221, "the help text states the longest identifier");

const char kShowHelp[] =
    "usage: xbmtool show FILE [options]\n"
    "\n"
    "Draws an XBM image with half blocks, two pixel rows per line, black pixels as\n"
    "ink. An image wider than the terminal is scaled down to fit.\n"
    "\n"
    "  --invert            draw the negative\n"
    "  --width COLS        columns to fit (default: $COLUMNS, else the terminal's, else 80)\n"
    "  --max-row-bytes N   refuse images whose row needs more than N bytes\n";

enum class Format { Unknown, Xbm, Pbm, Png };

struct Usage {
  std::string message;
};

// The parsed command line of one command.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // options with a value
  std::map<std::string, bool> flags;
  bool has(const std::string &name) const { return flags.count(name) || values.count(name); }
};

void report(const Problem &problem) {
  std::string line = "xbmtool: ";
  if (!problem.file.empty()) line += printableName(problem.file) + ": ";
  line += problem.what;
  if (problem.status != 0) line += " (status " + std::to_string(problem.status) + ")";
  fprintf(stderr, "%s\n", line.c_str());
}

int usageError(const std::string &command, const std::string &message) {
  fprintf(stderr, "xbmtool: %s%s\n", message.c_str(),
          (" (see xbmtool " + (command.empty() ? std::string() : command + " ") + "--help)").c_str());
  return 2;
}

// Options of a command: name -> takes a value.
bool parseArgs(const std::string &command, const std::map<std::string, bool> &known, int argc, char **argv,
               int first, Args &args, std::string &error) {
  bool optionsDone = false;
  for (int i = first; i < argc; i++) {
    std::string arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      args.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    auto it = known.find(name);
    if (it == known.end()) {
      error = "unknown option " + name + (command.empty() ? "" : " for " + command);
      return false;
    }
    if (!it->second) {
      if (inlineValue) {
        error = name + " takes no value";
        return false;
      }
      args.flags[name] = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    args.values[name] = value;
  }
  return true;
}

bool parseNumber(const std::string &text, uint64_t low, uint64_t high, uint64_t &value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

Format formatNamed(const std::string &name) {
  if (name == "xbm") return Format::Xbm;
  if (name == "pbm") return Format::Pbm;
  if (name == "png") return Format::Png;
  return Format::Unknown;
}

Format formatOfPath(const std::string &path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return formatNamed(ext);
}

bool isIdentifier(const std::string &name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Valid UTF-8 passes as it is; a byte that is not becomes U+FFFD, as
      // JSON text must be UTF-8.
      size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
      bool valid = length > 0 && i + length <= text.size();
      for (size_t k = 1; valid && k < length; k++) valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
      if (valid && length == 3) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);  // overlong, surrogate
      } else if (valid && length == 4) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);
      }
      if (valid) {
        out.append(text, i, length);
        i += length - 1;
      } else {
        out += "\\ufffd";
      }
    }
  }
  return out + "\"";
}

bool loadModuleOrReport(const std::string &option, Module &module) {
  std::string error;
  if (loadModule(option, module, error)) return true;
  fprintf(stderr, "xbmtool: %s\n", error.c_str());
  return false;
}

// An XBM image to hand to the module again: held, since the module drives
// a load and a save each from its own end. It grows as rows arrive.
struct HeldImage : RowSink, RowSource {
  std::vector<uint8_t> data;
  size_t rowBytes = 0;
  size_t delivered = 0;
  bool row(const uint8_t *bits, Problem &) override {
    data.insert(data.end(), bits, bits + rowBytes);
    return true;
  }
  bool finish(Problem &) override { return true; }
  bool next(uint8_t *bits, Problem &problem) override {
    if ((delivered + 1) * rowBytes > data.size()) {
      problem.what = "the image ends early";
      return false;
    }
    memcpy(bits, data.data() + delivered * rowBytes, rowBytes);
    delivered++;
    return true;
  }
};

// Width and height must both be positive for any image the tool converts
// or draws; declared sizes that need a larger row than allowed are refused.
bool checkSize(const std::string &file, int64_t width, int64_t height, uint64_t maxRowBytes, Problem &problem) {
  if (width <= 0 || height <= 0) {
    problem.file = file;
    problem.what = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels; width and height must be positive";
    return false;
  }
  return checkRowBudget(file, rowBytesFor(width), maxRowBytes, problem);
}

int commandInfo(const std::string &moduleOption, const Args &args) {
  if (args.positional.empty()) return usageError("info", "info needs at least one FILE");
  Module module;
  if (!loadModuleOrReport(moduleOption, module)) return 1;
  bool json = args.has("--json");
  bool allGood = true;
  for (const std::string &file : args.positional) {
    XbmInfo info;
    Problem problem;
    bool ok = xbmInfo(module, file, info, problem);
    if (!ok) {
      allGood = false;
      report(problem);
    }
    if (json) {
      std::string line = "{\"file\":" + jsonString(file) + ",\"status\":" + std::to_string(ok ? 1 : problem.status);
      if (ok)
        line += ",\"width\":" + std::to_string(info.width) + ",\"height\":" + std::to_string(info.height) +
                ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
                ",\"imageSize\":" + std::to_string(info.imageSize);
      else
        line += ",\"error\":" + jsonString(problem.what);
      printf("%s}\n", line.c_str());
    } else if (ok) {
      printf("%s: %d x %d, %d bit%s per pixel, %u bytes\n", file.c_str(), info.width, info.height,
             info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s", info.imageSize);
    }
  }
  fflush(stdout);
  return allGood ? 0 : 1;
}

bool maxRowBytesOf(const Args &args, uint64_t &limit) {
  limit = kDefaultMaxRowBytes;
  auto it = args.values.find("--max-row-bytes");
  return it == args.values.end() || parseNumber(it->second, 1, UINT64_MAX >> 1, limit);
}

int commandConvert(const std::string &moduleOption, const Args &args) {
  const char *cmd = "convert";
  if (args.positional.size() != 2) return usageError(cmd, "convert needs IN and OUT");
  const std::string &in = args.positional[0], &out = args.positional[1];
  Format from = formatOfPath(in), to = formatOfPath(out);
  if (args.values.count("--from") && (from = formatNamed(args.values.at("--from"))) == Format::Unknown)
    return usageError(cmd, "--from must be xbm, pbm or png");
  if (args.values.count("--to") && (to = formatNamed(args.values.at("--to"))) == Format::Unknown)
    return usageError(cmd, "--to must be xbm, pbm or png");
  if (from == Format::Unknown) return usageError(cmd, "cannot tell the format of " + in + "; give --from");
  if (to == Format::Unknown) return usageError(cmd, "cannot tell the format of " + out + "; give --to");
  if (from != Format::Xbm && to != Format::Xbm) return usageError(cmd, "one side of a conversion must be XBM");
  bool invert = args.has("--invert"), dither = args.has("--dither");
  uint64_t threshold = 50;
  if (args.values.count("--threshold") && !parseNumber(args.values.at("--threshold"), 0, 100, threshold))
    return usageError(cmd, "--threshold must be a whole percentage from 0 to 100");
  if ((dither || args.values.count("--threshold")) && from != Format::Png)
    return usageError(cmd, "--threshold and --dither apply to PNG input only");
  std::string name = out == "-" ? "noname" : out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
  if (args.values.count("--name")) {
    if (to != Format::Xbm) return usageError(cmd, "--name applies to XBM output only");
    name = args.values.at("--name");
    if (!isIdentifier(name) || name.size() > FLT_IDENTIFIER_MAX)
      return usageError(cmd, "--name must be a C identifier of at most " + std::to_string(FLT_IDENTIFIER_MAX) +
                                 " characters");
  }
  uint64_t maxRowBytes, maxPixels = kDefaultMaxPixels;
  if (!maxRowBytesOf(args, maxRowBytes)) return usageError(cmd, "--max-row-bytes must be a positive number");
  if (args.values.count("--max-pixels") && !parseNumber(args.values.at("--max-pixels"), 1, UINT64_MAX >> 1, maxPixels))
    return usageError(cmd, "--max-pixels must be a positive number");

  Module module;
  if (!loadModuleOrReport(moduleOption, module)) return 1;
  Problem problem;
  OutputFile output;
  bool ok;
  if (from == Format::Xbm) {
    XbmInfo info;
    ok = xbmInfo(module, in, info, problem) && checkSize(in, info.width, info.height, maxRowBytes, problem) &&
         output.create(out, problem);
    if (ok && to == Format::Pbm) {
      PbmWriter writer(output, info.width, info.height);
      ok = xbmLoad(module, in, info.width, info.height, invert, writer, problem);
    } else if (ok && to == Format::Png) {
      PngWriter writer(output);
      ok = writer.start(info.width, info.height, problem) &&
           xbmLoad(module, in, info.width, info.height, invert, writer, problem);
    } else if (ok) {
      HeldImage held;
      held.width = info.width;
      held.height = info.height;
      held.rowBytes = rowBytesFor(info.width);
      ok = xbmLoad(module, in, info.width, info.height, false, held, problem) &&
           xbmSave(module, output, name, invert, held, in, problem);
    }
  } else {
    PbmReader pbm;
    PngReader png;
    RowSource *source = &pbm;
    if (from == Format::Pbm) {
      ok = pbm.open(in, problem);
    } else {
      source = &png;
      ok = png.open(in, static_cast<int>(threshold), dither, maxRowBytes, maxPixels, problem);
    }
    ok = ok && checkSize(in, source->width, source->height, maxRowBytes, problem) && output.create(out, problem) &&
         xbmSave(module, output, name, invert, *source, in, problem);
  }
  ok = ok && output.commit(problem);
  if (!ok) {
    output.abort();
    report(problem);
    return 1;
  }
  return 0;
}

int commandShow(const std::string &moduleOption, const Args &args) {
  const char *cmd = "show";
  if (args.positional.size() != 1) return usageError(cmd, "show needs one FILE");
  uint64_t columns = 0, maxRowBytes;
  if (args.values.count("--width") && !parseNumber(args.values.at("--width"), 1, 100000, columns))
    return usageError(cmd, "--width must be a number of columns from 1 to 100000");
  if (!maxRowBytesOf(args, maxRowBytes)) return usageError(cmd, "--max-row-bytes must be a positive number");
  if (!columns) columns = static_cast<uint64_t>(terminalColumns());
  Module module;
  if (!loadModuleOrReport(moduleOption, module)) return 1;
  const std::string &file = args.positional[0];
  XbmInfo info;
  Problem problem;
  bool ok = xbmInfo(module, file, info, problem) && checkSize(file, info.width, info.height, maxRowBytes, problem);
  if (ok) {
    ShowSink sink(stdout, info.width, info.height, static_cast<int32_t>(columns));
    ok = xbmLoad(module, file, info.width, info.height, args.has("--invert"), sink, problem);
  }
  fflush(stdout);
  if (!ok) {
    report(problem);
    return 1;
  }
  return 0;
}

int run(int argc, char **argv) {
  std::string moduleOption;
  int i = 1;
  // Options before the command.
  for (; i < argc && argv[i][0] == '-'; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kMainHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      printf("xbmtool %s\n", XBMTOOL_VERSION);
      return 0;
    }
    if (arg == "--module" && i + 1 < argc) {
      moduleOption = argv[++i];
    } else if (arg.rfind("--module=", 0) == 0) {
      moduleOption = arg.substr(9);
    } else {
      return usageError("", "unknown option " + arg);
    }
  }
  if (i >= argc) {
    fputs(kMainHelp, stderr);
    return 2;
  }
  std::string command = argv[i];
  struct Command {
    const char *help;
    std::map<std::string, bool> options;
    int (*run)(const std::string &, const Args &);
  };
  const std::map<std::string, bool> common = {{"--help", false}, {"-h", false}, {"--module", true}};
  std::map<std::string, Command> commands = {
      {"info", {kInfoHelp, {{"--json", false}}, commandInfo}},
      {"convert",
       {kConvertHelp,
        {{"--invert", false}, {"--dither", false}, {"--threshold", true}, {"--name", true},
         {"--from", true}, {"--to", true}, {"--max-row-bytes", true}, {"--max-pixels", true}},
        commandConvert}},
      {"show", {kShowHelp, {{"--invert", false}, {"--width", true}, {"--max-row-bytes", true}}, commandShow}},
  };
  auto found = commands.find(command);
  if (found == commands.end()) return usageError("", "unknown command " + command);
  Command &chosen = found->second;
  chosen.options.insert(common.begin(), common.end());
  Args args;
  std::string error;
  if (!parseArgs(command, chosen.options, argc, argv, i + 1, args, error)) return usageError(command, error);
  if (args.has("--help") || args.has("-h")) {
    fputs(chosen.help, stdout);
    return 0;
  }
  if (args.values.count("--module")) moduleOption = args.values.at("--module");
  return chosen.run(moduleOption, args);
}

}  // namespace
}  // namespace xbmtool

int main(int argc, char **argv) {
  xbmtool::guardStandardStreams();
  try {
    return xbmtool::finishStandardStreams(xbmtool::run(argc, argv));
  } catch (const std::bad_alloc &) {
    fprintf(stderr, "xbmtool: out of memory\n");
  } catch (const std::exception &e) {
    fprintf(stderr, "xbmtool: %s\n", e.what());
  }
  return 1;
}
