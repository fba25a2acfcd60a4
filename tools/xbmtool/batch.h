// Many files, each on its own, on several threads of one process.
#ifndef XBMTOOL_BATCH_H
#define XBMTOOL_BATCH_H

#include <cstddef>
#include <functional>

#include "common.h"

namespace xbmtool {

// Does work(0) to work(count - 1) on up to `jobs` threads. A failed item
// (work answered false) is reported on standard error in the order of the
// items, as soon as every item before it is done, so the messages are the
// same whatever the number of threads. With `progress`, a line on standard
// error counts the finished items once the batch has taken more than a
// moment. Answers the number of failed items.
size_t runBatch(size_t count, unsigned jobs, bool progress,
                const std::function<bool(size_t item, Problem &problem)> &work);

// The processors this process may run on; at least 1.
unsigned availableCores();

}  // namespace xbmtool

#endif
