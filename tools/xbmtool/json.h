// JSON text for the --json output of info.
#ifndef XBMTOOL_JSON_H
#define XBMTOOL_JSON_H

#include <string>

namespace xbmtool {

// `text` as a JSON string, quotes included. Valid UTF-8 passes as it is; a
// byte that is not becomes U+FFFD, as JSON text must be UTF-8.
std::string jsonString(const std::string &text);

}  // namespace xbmtool

#endif
