/*
 * Escapes one string for JSON in a single pass over its bytes, copying whole UTF-8 sequences and
 * never splitting one.
 */
#include "json.h"

#include <cstdio>

#include "stdstreams.h"

namespace xbmtool {

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t length = utf8SequenceLength(text, i)) {
      out.append(text, i, length);
      // The loop's own i++ takes the last step, so a 3-byte sequence adds 2 here.
      i += length - 1;
    } else {
      out += "\\ufffd";
    }
  }
  return out + "\"";
}

}  // namespace xbmtool
