// One conversion from any input to XBM, PBM or PNG: what a single convert
// does, and what each file of a batch does on its thread.
#ifndef XBMTOOL_CONVERSION_H
#define XBMTOOL_CONVERSION_H

#include <cstdint>
#include <string>

#include "common.h"
#include "formats.h"
#include "module.h"
#include "requests.h"
#include "source.h"

namespace xbmtool {

struct ConvertChoice {
  InputChoice input;
  Format to = Format::Unknown;  // always given
  bool invert = false;
  bool toneGiven = false;  // --threshold or --dither was given
  bool toneStrict = true;  // a 1-bit input given them is refused
  std::string name;        // the XBM identifier; empty: from the target's base name
  SaveLayout layout;       // XBM output; its hot spot is --hotspot's
};

enum class Outcome {
  Done,
  Failed,   // the file could not be converted; problem says why
  Refused,  // the choices do not fit this input (a usage error when it is the only one)
};

// Converts `in` into `out` (either may be "-"), which is replaced only by a
// complete file.
// Safe to call on several threads at once, each with its own files.
Outcome convertFile(const Module &module, const ConvertChoice &choice, const std::string &in,
                    const std::string &out, Problem &problem);

}  // namespace xbmtool

#endif
