// The one-line messages of xbmtool on standard error.
#ifndef XBMTOOL_REPORT_H
#define XBMTOOL_REPORT_H

#include <string>

#include "common.h"

namespace xbmtool {

// "xbmtool: FILE: WHAT (status N)", with a line end.
std::string problemLine(const Problem &problem);

// Writes problemLine in one piece, so that lines of several threads never mix.
void report(const Problem &problem);

}  // namespace xbmtool

#endif
