// xbmtool convert: one image, or many into a folder on several threads.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "conversion.h"
#include "input.h"
#include "outfile.h"
#include "report.h"
#include "stdstreams.h"
#include "tempnames.h"

namespace xbmtool {

namespace {

const char kCmd[] = "convert";

// The numbers in this text are typed by hand. The default threshold of 50 repeats the starting
// value in readInputChoice, so a change to one needs the other; the identifier length is the one
// number the build checks.
const char kHelp[] =
    "usage: xbmtool convert IN OUT [options]\n"
    "       xbmtool convert IN... -o DIR --to FMT [options]\n"
    "       xbmtool convert IN... DIR --to FMT [options]\n"
    "\n"
    "XBM becomes raw PBM (P4) or 1-bit grayscale PNG; PBM, PGM, PPM, PAM (any\n"
    "maxval) and PNG (any colour type and depth) become XBM; XBM to XBM rewrites\n"
    "the file. One side must be XBM. A set XBM bit is black. An input's format\n"
    "comes from its content; the output's from --to, else from OUT's extension.\n"
    "OUT is replaced only by a complete file.\n"
    "\n"
    "With a folder (-o DIR, or an existing one named last after two or more IN)\n"
    "each input becomes DIR/BASE.EXT: its name less the extension of a format\n"
    "read, plus the extension of --to. The files are converted on several\n"
    "threads; a file that fails is named on standard error and the others still\n"
    "convert. An input that can be read only once (-, a FIFO) is told by content\n"
    "too: its first bytes are kept for its reader.\n"
    "\n"
    "  -o, --out-dir DIR    convert every input into the folder DIR (made if missing)\n"
    "  -j, --jobs N         threads for a folder (default: the processors)\n"
    "  -q, --quiet          no progress or summary line on a terminal\n"
    "  --to FMT             the output format: @TO@\n"
    "  --from FMT           read the inputs as @FROM@,\n"
    "                       whatever their content\n"
    "  --invert             write the negative image\n"
    "  --threshold N        gray and colour input: black below N percent\n"
    "                       luminance (default 50)\n"
    "  --dither             gray and colour input: Floyd-Steinberg dithering\n"
    "                       instead of a threshold\n"
    "  --name IDENT         XBM output of one image: the C identifier, at most 221\n"
    "                       characters (default: from OUT's name, every character\n"
    "                       but A-Z, a-z, 0-9 and _ becoming _, and an x before a\n"
    "                       leading digit)\n"
    "  --layout LAYOUT      XBM output: module (the default, the module's own\n"
    "                       layout) or x11 (the layout of X11's own writer, which\n"
    "                       more readers open, and the only one with a hot spot)\n"
    "  --hotspot X,Y        XBM output in the x11 layout: the hot spot of a cursor\n"
    "                       (XBM input keeps its own)\n"
    "  --max-row-bytes N    refuse images whose row needs more than N bytes\n"
    "                       (default 67108864)\n"
    "  --max-pixels N       PNG input: refuse images of more than N pixels, and\n"
    "                       interlaced ones that need more than N / 8 bytes held\n"
    "                       (default 268435456)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 when every image is converted, 1 when one is not, 2 for a\n"
    "usage error.\n";

// A changed constant stops the build here until the help text above is brought in line with it.
static_assert(FLT_IDENTIFIER_MAX == 221, "the help text states the longest identifier");

// Bounds --jobs alone. runBatch lowers the number further when there are fewer files than threads.
const unsigned kMaxJobs = 1024;

// Takes letters, digits and underscores with no digit in front: "a_1" passes, "1a" and the empty
// name do not. The casts matter because isdigit and isalnum are undefined for negative values,
// which a plain char above 127 can have.
bool isIdentifier(const std::string &name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// stat follows links, so a link to a folder counts as one. A path that cannot be examined for
// whatever reason counts as no folder.
bool isDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The output format of one conversion: --to, else OUT's extension; an
// extension that names another format than --to is refused.
bool outputFormat(const Args &args, const std::string &out, Format &to, std::string &error) {
  // `to` must already hold the value of --to when that was given: readInputChoice has set it and
  // has refused an unknown name. Only without --to is it set here.
  Extension ext = extensionOf(out);
  const std::string *given = args.value("--to");
  if (!given) {
    to = ext.writable;
    if (to != Format::Unknown) return true;
    // An empty label means that the extension names no format known here. A label without a
    // writable format names one that the tool knows but does not write, and that gets its own
    // message.
    error = ext.label.empty() ? "cannot tell the format of " + out + "; give --to"
                              : "xbmtool does not write " + ext.label + " (" + out +
                                    "); it writes " + formatNames(true);
    return false;
  }
  // This also refuses a known extension that the tool cannot write, since its writable format is
  // Unknown and `to` is not. An extension without a label leaves the decision to --to.
  if (!ext.label.empty() && ext.writable != to) {
    error = out + " is named as " + ext.label + " but --to says " + lower(outputFormatLabel(to));
    return false;
  }
  return true;
}

// "out" and "out/" both give "out/a.xbm" for the name "a.xbm"; an empty folder gives the bare name
// rather than a path from the root.
std::string joinPath(const std::string &dir, const std::string &name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Fixes every output path before a thread starts, then lets runBatch do the conversions. Which of
// two inputs gets a shared output name thus depends on their order on the command line and not on
// which thread is faster.
int convertBatch(const Module &module, const ConvertChoice &choice,
                 const std::vector<std::string> &inputs, const std::string &dir, unsigned jobs,
                 bool quiet) {
  std::vector<std::string> outputs;
  std::map<std::string, size_t> firstOf;  // an output and the first input that gets it
  std::vector<Problem> clashes(inputs.size());
  for (size_t i = 0; i < inputs.size(); i++) {
    outputs.push_back(joinPath(dir, outputBaseName(inputs[i]) + outputExtension(choice.to)));
    // emplace leaves an existing entry alone, so `at` leads to the first input with this output.
    // If inputs 0, 1 and 2 all map to one path, 0 keeps it, and 1 and 2 each get a clash that
    // names input 0.
    auto [at, fresh] = firstOf.emplace(outputs.back(), i);
    if (!fresh) {
      clashes[i].file = inputs[i];
      clashes[i].what = outputs.back() + " is the output of " + inputs[at->second] + " already";
    }
  }
  // Progress and summary are meant for a person watching, so they stay out of a standard error
  // that is redirected.
  bool terminal = isatty(STDERR_FILENO) && !quiet;
  watchFatalSignals();  // before any thread: none may take a signal unwatched
  settleCreationMask();
  // The captures by reference hold because runBatch joins its threads before it returns. The
  // threads only read the shared vectors, and each index is handed out once, so no lock is needed
  // here.
  size_t failed = runBatch(inputs.size(), jobs, terminal, [&](size_t i, Problem &problem) {
    // A clash is reported from inside the batch, so its message takes its place in the order of
    // the inputs and it counts as a failed file.
    if (!clashes[i].what.empty()) {
      problem = clashes[i];
      return false;
    }
    // Refused counts as a failure like Failed here: options that do not suit one file must not end
    // the batch as a usage error.
    return convertFile(module, choice, inputs[i], outputs[i], problem) == Outcome::Done;
  });
  // runBatch has erased its progress line by now, so the summary starts on an empty line. With 5
  // inputs and 2 failures it says 3 of 5 and adds "(2 failed)".
  if (terminal)
    fprintf(stderr, "xbmtool: converted %zu of %zu files into %s%s\n", inputs.size() - failed,
            inputs.size(), printableName(dir).c_str(),
            failed ? (" (" + std::to_string(failed) + " failed)").c_str() : "");
  return failed ? 1 : 0;
}

// The steps of run. Those that read the command line answer "" or the
// usage error to print.

// --from, --to, the tone and the limits of the input.
std::string readInputChoice(const Args &args, ConvertChoice &choice) {
  const std::string *from = args.value("--from"), *to = args.value("--to");
  // The assignment inside the condition stores the format and tests it at once; the same call also
  // receives the address of netpbmKind.
  if (from &&
      (choice.input.from = inputFormatNamed(*from, &choice.input.netpbmKind)) == Format::Unknown)
    return "--from must be " + formatNames(false);
  // Without --to the format stays Unknown. outputFormat then takes it from OUT's extension, while
  // checkBatch insists on the option.
  if (to && (choice.to = outputFormatNamed(*to)) == Format::Unknown)
    return "--to must be " + formatNames(true);
  choice.invert = args.has("--invert");
  choice.input.tone.dither = args.has("--dither");
  // The default stands when --threshold is absent, since parseNumber is then not called. Both
  // ends, 0 and 100, are accepted.
  uint64_t threshold = 50;
  if (const std::string *t = args.value("--threshold"); t && !parseNumber(*t, 0, 100, threshold))
    return "--threshold must be a whole percentage from 0 to 100";
  choice.input.tone.thresholdPercent = static_cast<int>(threshold);
  // Records that the option was given, not its value: an explicit --threshold 50 equals the
  // default and still counts, which lets convertFile refuse it for 1-bit input.
  choice.toneGiven = choice.input.tone.dither || args.has("--threshold");
  if (!maxRowBytesOf(args, choice.input.limits.maxRowBytes))
    return "--max-row-bytes must be a positive number";
  if (!maxPixelsOf(args, choice.input.limits.maxPixels))
    return "--max-pixels must be a positive number";
  return "";
}

// --layout and --hotspot, for XBM output.
std::string readLayout(const Args &args, ConvertChoice &choice) {
  // --layout has to be read before --hotspot, whose check below depends on x11. Without the option
  // the layout keeps its initial value.
  if (const std::string *layout = args.value("--layout")) {
    if (*layout != "module" && *layout != "x11") return "--layout must be module or x11";
    choice.layout.x11 = *layout == "x11";
  }
  if (const std::string *hot = args.value("--hotspot")) {
    // "3,4" splits at index 1 into "3" and "4". The upper bound of INT32_MAX makes the casts below
    // lossless; whether the point lies inside the image is checked in convertFile, once the size
    // is known.
    size_t comma = hot->find(',');
    uint64_t x = 0, y = 0;
    if (comma == std::string::npos || !parseNumber(hot->substr(0, comma), 0, INT32_MAX, x) ||
        !parseNumber(hot->substr(comma + 1), 0, INT32_MAX, y))
      return "--hotspot must be X,Y, two whole numbers";
    if (!choice.layout.x11)
      return "--hotspot needs --layout x11: the module's layout has no hot spot";
    choice.layout.hasHotSpot = true;
    choice.layout.xHot = static_cast<int32_t>(x);
    choice.layout.yHot = static_cast<int32_t>(y);
  }
  return "";
}

// 0 without --jobs: the processors, counted only for a folder.
std::string readJobs(const Args &args, unsigned &jobs) {
  // Since parseNumber is given 1 as the least value, a 0 can only mean that the option is absent.
  uint64_t n = 0;
  if (const std::string *j = args.value("--jobs"); j && !parseNumber(*j, 1, kMaxJobs, n))
    return "--jobs must be a number of threads from 1 to " + std::to_string(kMaxJobs);
  jobs = static_cast<unsigned>(n);
  return "";
}

// Options of the XBM layout given for an output in another format.
std::string layoutMisplaced(const Args &args, const ConvertChoice &choice) {
  // Call this only after choice.to is settled: an Unknown format would count as not XBM, and a
  // valid --layout would be refused.
  if (choice.to != Format::Xbm && (args.has("--layout") || args.has("--hotspot")))
    return "--layout and --hotspot apply to XBM output only";
  return "";
}

// A folder: given with -o, or an existing one named last after two inputs
// or more (with one, a folder as OUT is refused as a single output is).
// Takes it off `inputs` and answers whether there is one.
bool takeFolder(const Args &args, std::vector<std::string> &inputs, std::string &dir) {
  // With -o every positional argument stays an input, even an existing folder in the last place.
  if (const std::string *o = args.value("--out-dir")) {
    dir = *o;
    return true;
  }
  // Three arguments are the least here: "a b dir" leaves a and b as inputs, while "a dir" goes on
  // as a single IN and OUT.
  if (inputs.size() > 2 && isDirectory(inputs.back())) {
    dir = inputs.back();
    inputs.pop_back();
    return true;
  }
  return false;
}

// Looks at the command line alone, before the module is loaded or a folder made. Answers the first
// objection found, or "" when there is none.
std::string checkBatch(const Args &args, const ConvertChoice &choice,
                       const std::vector<std::string> &inputs, const std::string &dir) {
  // Only -o can lead here with no input, as a folder taken from the end leaves at least two.
  if (inputs.empty()) return "convert needs at least one IN to put into " + dir;
  if (dir == "-") return "standard output (-) is not a folder";
  for (const std::string &in : inputs)
    if (in == "-") return "standard input (-) cannot be one of the files of a folder";
  // Must come before layoutMisplaced, which needs the format that --to has set.
  if (!args.value("--to")) return "converting into a folder needs --to FMT";
  if (std::string error = layoutMisplaced(args, choice); !error.empty()) return error;
  if (args.has("--name")) return "--name applies to a single output only";
  return "";
}

// The folder of a batch, made when it is missing; false once the failure
// is reported.
bool prepareFolder(const std::string &dir) {
  struct stat st;
  // errno is saved at once because the lstat below may overwrite it, and the message about a
  // broken link needs the value from stat. 0 means that something exists at the path.
  int found = stat(dir.c_str(), &st) == 0 ? 0 : errno;
  if (!found && !S_ISDIR(st.st_mode)) {
    report(Problem{dir, "is not a folder", 0});
    return false;
  }
  // A link that leads nowhere cannot be made into a folder: mkdir would
  // only say that the name exists.
  if (found && lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::vector<char> link(PATH_MAX);
    // readlink writes no terminating zero, so the string is built from the length it answers. A
    // failure or an empty answer shows as "?".
    ssize_t n = readlink(dir.c_str(), link.data(), link.size() - 1);
    std::string target = n > 0 ? std::string(link.data(), static_cast<size_t>(n)) : "?";
    // ENOENT means the target is absent; other errors, such as ELOOP for links that lead in a
    // circle, are given in the system's words.
    report(Problem{dir,
                   found == ENOENT
                       ? "is a symbolic link to " + target + ", which does not exist"
                       : "is a symbolic link that cannot be followed: " + describeErrno(found),
                   0});
    return false;
  }
  // mkdir makes the last part of the path only, so a missing parent is reported as a failure. The
  // process's umask narrows the mode 0777.
  if (found && mkdir(dir.c_str(), 0777) != 0) {  // found: stat failed, no folder there
    report(Problem{dir, "cannot make the folder: " + describeErrno(errno), 0});
    return false;
  }
  return true;
}

// IN and OUT: the output's format, and what applies to one output only.
std::string checkSingle(const Args &args, const std::vector<std::string> &inputs,
                        ConvertChoice &choice) {
  if (inputs.size() != 2) return "convert needs IN and OUT, or IN... and a folder (-o DIR)";
  std::string error;
  // Settles choice.to, which the two checks below rely on; they cannot move above it.
  if (!outputFormat(args, inputs[1], choice.to, error)) return error;
  if (error = layoutMisplaced(args, choice); !error.empty()) return error;
  // Without --name the name stays empty, and convertFile derives it from OUT, or uses "noname" for
  // standard output.
  if (const std::string *name = args.value("--name")) {
    if (choice.to != Format::Xbm) return "--name applies to XBM output only";
    choice.name = *name;
    if (!isIdentifier(choice.name) || choice.name.size() > FLT_IDENTIFIER_MAX)
      return "--name must be a C identifier of at most " + std::to_string(FLT_IDENTIFIER_MAX) +
             " characters";
  }
  return "";
}

int convertSingle(const Module &module, const ConvertChoice &choice, const std::string &in,
                  const std::string &out) {
  Problem problem;
  Outcome outcome = convertFile(module, choice, in, out, problem);
  // Refused means that the options do not fit this input, so it ends like a mistake on the command
  // line. Failed is reported as a problem of the file and gives 1.
  if (outcome == Outcome::Refused) return usageError(kCmd, problem.what);
  if (outcome == Outcome::Failed) {
    report(problem);
    return 1;
  }
  return 0;
}

// Checks the options first, then splits into a folder batch or a single conversion. In both paths
// usage errors come before the module is loaded, so they show even when it cannot be.
int run(const std::string &moduleOption, const Args &args) {
  ConvertChoice choice;
  unsigned jobs = 1;
  // Each later reader runs only while there is no error, so the user sees the first one.
  std::string error = readInputChoice(args, choice);
  if (error.empty()) error = readLayout(args, choice);
  if (error.empty()) error = readJobs(args, jobs);
  if (!error.empty()) return usageError(kCmd, error);
  // A copy, because takeFolder may remove the last element and args is const.
  std::vector<std::string> inputs = args.positional;
  std::string dir;
  Module module;
  if (takeFolder(args, inputs, dir)) {
    if (error = checkBatch(args, choice, inputs, dir); !error.empty())
      return usageError(kCmd, error);
    choice.toneStrict = false;  // a folder of mixed images: each takes what applies to it
    // The order matters: the folder is made only after the module has loaded, so a failed load
    // leaves no new folder behind.
    if (!loadModuleOrReport(moduleOption, module) || !prepareFolder(dir)) return 1;
    planStreamUses(inputs);
    // Replaces the 0 that readJobs leaves without --jobs. A single conversion never gets here and
    // does not use the number.
    if (!jobs) jobs = availableCores();
    return convertBatch(module, choice, inputs, dir, jobs, args.has("--quiet"));
  }
  if (error = checkSingle(args, inputs, choice); !error.empty()) return usageError(kCmd, error);
  if (!loadModuleOrReport(moduleOption, module)) return 1;
  return convertSingle(module, choice, inputs[0], inputs[1]);
}

}  // namespace

// Each option gives its long name, its short letter or 0 for none, and whether it takes a value.
// An option read with args.value needs true here; one tested only with args.has, such as --quiet,
// has false.
const Command kConvertCommand = {kCmd,
                                 kHelp,
                                 {{"--out-dir", 'o', true},
                                  {"--jobs", 'j', true},
                                  {"--quiet", 'q', false},
                                  {"--invert", 0, false},
                                  {"--dither", 0, false},
                                  {"--threshold", 0, true},
                                  {"--name", 0, true},
                                  {"--from", 0, true},
                                  {"--to", 0, true},
                                  {"--max-row-bytes", 0, true},
                                  {"--max-pixels", 0, true},
                                  {"--layout", 0, true},
                                  {"--hotspot", 0, true}},
                                 run};

}  // namespace xbmtool
