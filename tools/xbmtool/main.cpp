// xbmtool: inspects, converts and shows XBM bitmaps through the XBM module,
// which it loads at run time like an imaging toolkit.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "commands.h"
#include "formats.h"
#include "options.h"
#include "stdstreams.h"

namespace xbmtool {

namespace {

const uint64_t kDefaultMaxRowBytes = 64ull << 20;
const uint64_t kDefaultMaxPixels = 1ull << 28;  // 16384 x 16384

const char kMainHelp[] =
    "usage: xbmtool [--module PATH] COMMAND [options] FILE...\n"
    "\n"
    "Inspects, converts and shows X11 bitmaps (XBM) through the XBM filter module.\n"
    "Options may stand before or after the files; -- ends them.\n"
    "\n"
    "commands:\n"
    "  info [--json] FILE...        size of each XBM file\n"
    "  convert IN... OUT [options]  XBM to PBM or PNG, images to XBM, folders too\n"
    "  show FILE... [options]       draw images in the terminal\n"
    "  help [COMMAND]               this text, or the options of COMMAND\n"
    "\n"
    "  --module PATH   the module to load (else $XBMTOOL_MODULE, else beside xbmtool)\n"
    "  -h, --help      this text; COMMAND --help describes a command\n"
    "  --version       the version\n"
    "\n"
    "examples:\n"
    "  xbmtool info /usr/include/X11/bitmaps/*\n"
    "  xbmtool convert icon.xbm icon.png\n"
    "  xbmtool convert icons/*.png -o xbm --to xbm -j 4\n"
    "  pngtopnm photo.png | xbmtool show - --dither\n"
    "\n"
    "formats (FMT):\n"
    "@TABLE@"
    "\n"
    "see also:\n"
    "  xbmtopbm(1), pbmtoxbm(1), pngtopnm(1), pnmtopng(1)\n";

// The main help, with the table of formats.
void printMainHelp(FILE *to) {
  std::string table;
  for (size_t i = 0; i < kFormatCount; i++) {
    const FormatInfo &f = kFormats[i];
    char line[160];
    // snprintf cuts a row at 159 characters, which would cost it its newline and run it into the
    // next.
    snprintf(line, sizeof line, "  %-5s %s, told by %s\n", f.name,
             f.to ? "read and written" : "read", f.magic);
    table += line;
  }
  std::string text = kMainHelp;
  // The marker is 7 characters long. Without it in the text, find gives npos and replace throws
  // std::out_of_range, which main reports with status 1.
  text.replace(text.find("@TABLE@"), 7, table);
  fputs(text.c_str(), to);
}

const char kHelpHelp[] =
    "usage: xbmtool help [COMMAND]\n"
    "\n"
    "Prints what COMMAND does and the options it takes, or without COMMAND the\n"
    "list of commands.\n"
    "\n"
    "  -h, --help   this text\n";

// Lookup and suggestions both walk this list, so a command added here is found by both; kMainHelp
// lists the commands separately and needs its own line.
const Command *const kCommands[] = {&kInfoCommand, &kConvertCommand, &kShowCommand};

// Null for help as well, which is no entry of kCommands; both callers deal with that name before
// they ask.
const Command *findCommand(const std::string &name) {
  for (const Command *command : kCommands)
    if (name == command->name) return command;
  return nullptr;
}

// Every command takes these besides its own.
const OptionInfo kCommonOptions[] = {{"--help", 'h', false}, {"--module", 0, true}};

// "; did you mean convert?" for a mistyped command, else nothing.
std::string suggestCommand(const std::string &name) {
  std::vector<std::string> names = {"help"};
  for (const Command *command : kCommands) names.push_back(command->name);
  return suggestion(name, names);
}

// Reads what follows the word help. Only --help is known here, so --module after it is a usage
// error, while one before it is accepted and has no effect.
int commandHelp(int argc, char **argv, int first) {
  Args args;
  std::string error;
  if (!parseArgs("help", {kCommonOptions[0]}, argc, argv, first, args, error))
    return usageError("help", error);
  if (args.has("--help")) {
    fputs(kHelpHelp, stdout);
    return 0;
  }
  if (args.positional.size() > 1) return usageError("help", "help takes one COMMAND");
  if (args.positional.empty()) {
    printMainHelp(stdout);
    return 0;
  }
  const std::string &name = args.positional[0];
  if (name == "help") {
    fputs(kHelpHelp, stdout);
    return 0;
  }
  const Command *command = findCommand(name);
  if (!command) return usageError("", "unknown command " + name + suggestCommand(name));
  fputs(withFormats(command->help).c_str(), stdout);
  return 0;
}

// Reads options up to the command name, then leaves the rest to parseArgs with that command's
// options. The result is the exit status: 0 after help or version, 2 for a usage error, else what
// the command returns.
int run(int argc, char **argv) {
  std::string moduleOption;
  int i = 1;
  // Options before the command.
  for (; i < argc && argv[i][0] == '-'; i++) {
    // A lone - or -- gets here too and ends as an unknown option; an empty argument stops the loop
    // and is taken as the command name.
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printMainHelp(stdout);
      return 0;
    }
    if (arg == "--version") {
      printf("xbmtool %s\n", XBMTOOL_VERSION);
      return 0;
    }
    if (arg == "--module") {
      if (i + 1 >= argc) return usageError("", "--module needs a value");
      moduleOption = argv[++i];
    } else if (arg.rfind("--module=", 0) == 0) {
      // 9 is the length of the prefix. An empty value counts as none given, so loadModule goes on
      // to the environment.
      moduleOption = arg.substr(9);
    } else {
      std::string name = arg.substr(0, arg.find('='));
      return usageError(
          "", "unknown option " + name + suggestion(name, {"--help", "--module", "--version"}));
    }
  }
  if (i >= argc) {
    printMainHelp(stderr);
    return 2;
  }
  std::string name = argv[i];
  if (name == "help") return commandHelp(argc, argv, i + 1);
  const Command *command = findCommand(name);
  if (!command) return usageError("", "unknown command " + name + suggestCommand(name));
  // Copied, as the common options are appended; findLong returns the first match, so a command's
  // own entry would win over a common one.
  std::vector<OptionInfo> options = command->options;
  options.insert(options.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
  Args args;
  std::string error;
  if (!parseArgs(name, options, argc, argv, i + 1, args, error)) return usageError(name, error);
  // Looked at only after a full parse, so an unknown option beside --help is still an error.
  if (args.has("--help")) {
    fputs(withFormats(command->help).c_str(), stdout);
    return 0;
  }
  // A --module after the command overrides one before it.
  if (const std::string *module = args.value("--module")) moduleOption = *module;
  return command->run(moduleOption, args);
}

}  // namespace

bool loadModuleOrReport(const std::string &option, Module &module) {
  std::string error;
  if (loadModule(option, module, error)) return true;
  fprintf(stderr, "xbmtool: %s\n", printableName(error).c_str());
  return false;
}

// The limit counts only when the result is true: a number out of range is stored before it is
// refused. The top, UINT64_MAX >> 1, is 9223372036854775807, whose 19 digits parseNumber still
// takes.
bool maxRowBytesOf(const Args &args, uint64_t &limit) {
  limit = kDefaultMaxRowBytes;
  const std::string *given = args.value("--max-row-bytes");
  return !given || parseNumber(*given, 1, UINT64_MAX >> 1, limit);
}

bool maxPixelsOf(const Args &args, uint64_t &limit) {
  limit = kDefaultMaxPixels;
  const std::string *given = args.value("--max-pixels");
  return !given || parseNumber(*given, 1, UINT64_MAX >> 1, limit);
}

}  // namespace xbmtool

int main(int argc, char **argv) {
  xbmtool::guardStandardStreams();
  try {
    return xbmtool::finishStandardStreams(xbmtool::run(argc, argv));
  } catch (const std::bad_alloc &) {
    // std::bad_alloc derives from std::exception, so its handler must stand first to be reached.
    fprintf(stderr, "xbmtool: out of memory\n");
  } catch (const std::exception &e) {
    fprintf(stderr, "xbmtool: %s\n", e.what());
  }
  return 1;
}
