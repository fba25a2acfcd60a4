// Tokens of a text, found without hidden state so that any thread may scan.
#include "xbm/reader/reader.h"

#include <string.h>

// The token is marked by *length, not a terminator, so the next scan starts at the result plus
// *length; when only delimiters remain, *length is 0.
const char *xbmNextToken(const char *text, const char *delims, size_t *length) {
  text += strspn(text, delims);
  *length = strcspn(text, delims);
  return *length ? text : nullptr;
}

namespace {

// Folds A-Z alone, whatever the locale.
unsigned char asciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

bool xbmTokenIs(const char *token, size_t length, const char *word, bool ignoreCase) {
  // Equal lengths keep both comparisons below within word and rule out prefix matches.
  if (strlen(word) != length) return false;
  if (!ignoreCase) return memcmp(token, word, length) == 0;
  for (size_t i = 0; i < length; ++i) {
    if (asciiLower(static_cast<unsigned char>(token[i])) !=
        asciiLower(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}
