// The standard streams: their names in messages, guarding them when they
// were closed, and checking at the end that everything written to them
// arrived.
#ifndef XBMTOOL_STDSTREAMS_H
#define XBMTOOL_STDSTREAMS_H

#include <cstddef>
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

// A name fit for a one-line message on a terminal: control bytes (C0, DEL
// and C1, in a byte or encoded as UTF-8) and bytes that are not valid UTF-8
// shown as escapes ("\n", "\x9b"); valid UTF-8 otherwise as it is.
std::string printableName(const std::string &name);

// Text taken from a file's contents for a message: escaped as names are,
// and cut at 64 characters ("..." then follows).
std::string printableFileText(const std::string &text);

// The length of the valid UTF-8 sequence at text[at] (1 for ASCII), or 0
// when the bytes there are not one: overlong, surrogate, beyond U+10FFFF,
// cut short.
size_t utf8SequenceLength(const std::string &text, size_t at);

}  // namespace xbmtool

#endif
