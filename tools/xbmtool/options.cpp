/*
 * Turns the arguments of a command into positionals, flags and values, and words the errors when
 * that fails. parseArgs looks each option up in the table its caller passes and files it under the
 * long name, so short and long spellings meet in one entry; a long name it does not know goes
 * through suggestion, which picks the nearest by edit distance. It stops at the first error and
 * leaves the printing to its caller, for which usageError supplies the format and the exit status.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "stdstreams.h"

namespace xbmtool {

namespace {

const OptionInfo *findLong(const std::vector<OptionInfo> &known, const std::string &name) {
  for (const OptionInfo &option : known)
    if (name == option.name) return &option;
  return nullptr;
}

const OptionInfo *findShort(const std::vector<OptionInfo> &known, char c) {
  for (const OptionInfo &option : known)
    if (option.shortName && option.shortName == c) return &option;
  return nullptr;
}

// Edits between a and b: letters added, dropped or changed, and two
// neighbours swapped, each one edit.
size_t editDistance(const std::string &a, const std::string &b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; shwo to show
  // costs 1 through the swap case, not 2.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string suggestion(const std::string &word, const std::vector<std::string> &candidates) {
  // A word of a letter or two is too short to say what was meant.
  if (word.size() < 3 || word.size() > 64) return "";
  const std::string *best = nullptr;
  // Starting at 3 with a strict comparison admits two edits at most, and the earlier of equal
  // candidates stays.
  size_t bestDistance = 3;
  for (const std::string &candidate : candidates) {
    size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = &candidate;
      bestDistance = distance;
    }
  }
  return best ? "; did you mean " + *best + "?" : "";
}

bool parseArgs(const std::string &command, const std::vector<OptionInfo> &known, int argc,
               char **argv, int first, Args &args, std::string &error) {
  const std::string suffix = command.empty() ? "" : " for " + command;
  bool optionsDone = false;
  for (int i = first; i < argc; i++) {
    std::string arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      args.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    const OptionInfo *option;
    std::string value;
    bool attached = false;  // the value is part of this argument
    if (arg[1] == '-') {
      size_t eq = arg.find('=');
      // Without an equals sign eq is npos and the whole argument is the name; --name= gives an
      // empty value, which still counts as attached.
      std::string name = arg.substr(0, eq);
      option = findLong(known, name);
      if (!option) {
        std::vector<std::string> names;
        for (const OptionInfo &o : known) names.push_back(o.name);
        error = "unknown option " + name + suffix + suggestion(name, names);
        return false;
      }
      if (eq != std::string::npos) {
        if (!option->takesValue) {
          error = name + " takes no value";
          return false;
        }
        value = arg.substr(eq + 1);
        attached = true;
      }
    } else {
      option = findShort(known, arg[1]);
      if (!option) {
        error = "unknown option " + arg.substr(0, 2) + suffix;
        return false;
      }
      // Flags cannot be bundled: what follows the letter is a value, so -j4 gives 4 and -j=4 gives
      // =4.
      if (arg.size() > 2) {
        if (!option->takesValue) {
          error = "unknown option " + arg + suffix;
          return false;
        }
        value = arg.substr(2);
        attached = true;
      }
    }
    if (!option->takesValue) {
      args.flags.insert(option->name);
      continue;
    }
    if (!attached) {
      if (i + 1 >= argc) {
        error = std::string(option->name) + " needs a value";
        return false;
      }
      // Taken whatever it looks like, even -- or another option.
      value = argv[++i];
    }
    args.values[option->name] = value;
  }
  return true;
}

int usageError(const std::string &command, const std::string &message) {
  std::string see =
      " (see xbmtool " + (command.empty() ? std::string() : command + " ") + "--help)";
  fprintf(stderr, "xbmtool: %s%s\n", printableName(message).c_str(), see.c_str());
  return 2;
}

// At most 19 digits keep strtoull from overflowing, as 9999999999999999999 is below 2^64; leading
// zeros count too. The value is written even when the range check fails.
bool parseNumber(const std::string &text, uint64_t low, uint64_t high, uint64_t &value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

}  // namespace xbmtool
