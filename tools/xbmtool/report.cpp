#include "report.h"

#include <cstdio>

#include "stdstreams.h"

namespace xbmtool {

std::string problemLine(const Problem &problem) {
  std::string line = "xbmtool: ";
  if (!problem.file.empty()) line += printableName(problem.file) + ": ";
  // Whatever the words hold (names, text from a file), the line stays one.
  line += printableName(problem.what);
  if (problem.status != 0) line += " (status " + std::to_string(problem.status) + ")";
  return line + "\n";
}

void report(const Problem &problem) { fputs(problemLine(problem).c_str(), stderr); }

}  // namespace xbmtool
