/*
 * Puts two kinds of failure into words: an errno value, and a row that needs more bytes than the
 * user's limit, where a row of exactly the limit still passes and `problem` stays untouched.
 */
#include "common.h"

#include <cstring>

namespace xbmtool {

std::string describeErrno(int error) { return std::strerror(error); }

bool checkRowBudget(const std::string &file, uint64_t bytes, uint64_t limit, Problem &problem,
                    const std::string &rows) {
  if (bytes <= limit) return true;
  problem.file = file;
  problem.what = "a row of this image needs " + std::to_string(bytes) + " bytes" +
                 (rows.empty() ? "" : " across the rows it is read through (" + rows + ")") +
                 ", more than the limit of " + std::to_string(limit) +
                 " (raise it with --max-row-bytes)";
  return false;
}

}  // namespace xbmtool
