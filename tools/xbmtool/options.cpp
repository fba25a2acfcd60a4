#include "options.h"

#include <cstdio>
#include <cstdlib>

namespace xbmtool {

namespace {

const OptionSpec *findLong(const std::vector<OptionSpec> &known, const std::string &name) {
  for (const OptionSpec &spec : known)
    if (name == spec.name) return &spec;
  return nullptr;
}

const OptionSpec *findShort(const std::vector<OptionSpec> &known, char c) {
  for (const OptionSpec &spec : known)
    if (spec.shortName && spec.shortName == c) return &spec;
  return nullptr;
}

}  // namespace

bool parseArgs(const std::string &command, const std::vector<OptionSpec> &known, int argc, char **argv, int first,
               Args &args, std::string &error) {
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
    const OptionSpec *spec;
    std::string value;
    bool attached = false;  // the value is part of this argument
    if (arg[1] == '-') {
      size_t eq = arg.find('=');
      std::string name = arg.substr(0, eq);
      spec = findLong(known, name);
      if (!spec) {
        error = "unknown option " + name + suffix;
        return false;
      }
      if (eq != std::string::npos) {
        if (!spec->takesValue) {
          error = name + " takes no value";
          return false;
        }
        value = arg.substr(eq + 1);
        attached = true;
      }
    } else {
      spec = findShort(known, arg[1]);
      if (!spec) {
        error = "unknown option " + arg.substr(0, 2) + suffix;
        return false;
      }
      if (arg.size() > 2) {
        if (!spec->takesValue) {
          error = "unknown option " + arg + suffix;
          return false;
        }
        value = arg.substr(2);
        attached = true;
      }
    }
    if (!spec->takesValue) {
      args.flags.insert(spec->name);
      continue;
    }
    if (!attached) {
      if (i + 1 >= argc) {
        error = std::string(spec->name) + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    args.values[spec->name] = value;
  }
  return true;
}

int usageError(const std::string &command, const std::string &message) {
  std::string see = " (see xbmtool " + (command.empty() ? std::string() : command + " ") + "--help)";
  fprintf(stderr, "xbmtool: %s%s\n", message.c_str(), see.c_str());
  return 2;
}

bool parseNumber(const std::string &text, uint64_t low, uint64_t high, uint64_t &value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

}  // namespace xbmtool
