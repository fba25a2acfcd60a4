// Telling a failure of the module apart. One status of the module (-37)
// covers several faults of the text, so the stream routines of a read note
// where the latest read went, and the words for a failed read are found
// afterwards from that note and the bytes it points at.
#ifndef XBMTOOL_DIAGNOSE_H
#define XBMTOOL_DIAGNOSE_H

#include <cstdint>
#include <memory>
#include <string>

#include "common.h"
#include "input.h"
#include "outfile.h"

namespace xbmtool {

// The note the stream routines keep. It only says where the latest read
// went; its bytes are looked at again only after a failure, so that a good
// load pays nothing for the diagnosis.
struct ReadWatch {
  int64_t position = 0;   // of the stream, as far as the routines saw
  int64_t lastStart = 0;  // where the latest read began
  int32_t lastCount = 1;  // answer of the latest read
  int32_t lastAsked = 0;  // what it asked for
  // The text of an input that cannot be read by position, served from
  // memory instead of the kernel's streams; null for a regular file.
  std::shared_ptr<const InputBytes> memory;
};

// The words for a status of the module met while reading `path`, in the
// header (info) or in the image (load).
void readFailure(const std::string &path, int32_t status, const ReadWatch &watch, bool header,
                 Problem &problem);

// The words for a save that ended with `status`, or for rows the file did
// not take; true when the save succeeded. problem.file becomes the target.
bool saveFailure(int32_t status, OutputFile &out, Problem &problem);

}  // namespace xbmtool

#endif
