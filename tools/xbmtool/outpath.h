// The name an output is written to, examined before anything is opened: a
// descriptor the tool was given, the file at the end of its symbolic links,
// and the folder that file stands in.
#ifndef XBMTOOL_OUTPATH_H
#define XBMTOOL_OUTPATH_H

#include <sys/stat.h>

#include <string>

namespace xbmtool {

// The folder part of a path with its final slash ("dir/"), "" for none.
std::string folderOf(const std::string &path);

// A folder as folderOf gives it, for messages and system calls: without the
// final slash (but "/" itself), "." for "".
std::string shownFolder(const std::string &dir);

// Follows symbolic links to the name that is to be written; st describes
// it. false with errno set when a part of the way cannot be examined;
// exists tells whether the final name is there at all, given whether the
// way ends at a descriptor of the tool (its number, else -1): "-",
// /dev/stdout, /dev/fd/N and the like are written where the descriptor
// stands, so that the file or pipe behind it is neither replaced nor cut
// (">>" appends).
bool followLinks(std::string &path, struct stat &st, bool &exists, int &given);

}  // namespace xbmtool

#endif
