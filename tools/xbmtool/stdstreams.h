// The standard streams: their names in messages, guarding them when they
// were closed, and checking at the end that everything written to them
// arrived.
#ifndef XBMTOOL_STDSTREAMS_H
#define XBMTOOL_STDSTREAMS_H

#include <string>

namespace xbmtool {

// What "-" is called in messages.
extern const char kStandardInputName[];
extern const char kStandardOutputName[];

// A standard stream that was closed gets a stand-in that fails every read
// and write, so that no file the tool opens lands on it (and a report
// written to it would go into that file) and output to it fails visibly.
void guardStandardStreams();

// Flushes standard output and answers the exit status: `status`, or 1
// with a message when standard output or standard error lost a write.
int finishStandardStreams(int status);

// A name fit for a one-line message: control bytes shown as escapes.
std::string printableName(const std::string &name);

}  // namespace xbmtool

#endif
