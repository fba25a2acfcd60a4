// The command line of xbmtool: options of a command before, between or after
// its files, long and short spellings, and the usage errors.
#ifndef XBMTOOL_OPTIONS_H
#define XBMTOOL_OPTIONS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace xbmtool {

// One option a command takes: "--jobs", its short form 'j' (0 for none),
// and whether a value follows it.
struct OptionInfo {
  const char *name;
  char shortName;
  bool takesValue;
};

// A parsed command line. Options are stored under their long name.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // the latest value of each option given one
  std::set<std::string> flags;
  bool has(const std::string &name) const { return flags.count(name) || values.count(name); }
  const std::string *value(const std::string &name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

// Parses argv[first..argc). "--name=value", "--name value", "-x value" and
// "-xvalue" all work; "--" makes every later argument a file, and so is a
// lone "-". On failure `error` says what was wrong.
bool parseArgs(const std::string &command, const std::vector<OptionInfo> &known, int argc,
               char **argv, int first, Args &args, std::string &error);

// Prints "xbmtool: MESSAGE (see xbmtool [COMMAND] --help)"; answers 2, the
// exit status of a usage error.
int usageError(const std::string &command, const std::string &message);

// "; did you mean CANDIDATE?" for the candidate nearest to `word` within
// two edits (a letter added, dropped, changed or two swapped), else "".
std::string suggestion(const std::string &word, const std::vector<std::string> &candidates);

// A decimal number from low to high, digits only.
bool parseNumber(const std::string &text, uint64_t low, uint64_t high, uint64_t &value);

}  // namespace xbmtool

#endif
