// xbmParseInt against the C library's strtoll: same syntax and base rules,
// its 64-bit result clamped to 32 bits. The one difference the format wants:
// a "0x" without a hexadecimal digit counts as no number at all, where
// strtoll takes the zero. On the same text, the row decoder's shortcut for
// the usual item against its general field scan: wherever the shortcut takes
// a field, both give the same element and the same next field.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "xbm/reader/reader.h"
#include "xbm/reader/testing.h"

namespace xbmfuzz {

int parseInt(const uint8_t *data, size_t size) {
  // The text ends at the first zero byte, as a C string does.
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  const char *begin = text.c_str();

  char *stop = nullptr;
  errno = 0;
  long long wide = std::strtoll(begin, &stop, 0);
  int64_t want = wide < INT32_MIN ? INT32_MIN : wide > INT32_MAX ? INT32_MAX : wide;
  const char *wantEnd = stop;
  // strtoll took only the zero of a "0x": that zero is a prefix, not a digit.
  const char *digits = begin + std::strspn(begin, " \t\n\v\f\r");
  if (*digits == '-' || *digits == '+') ++digits;
  if (stop == digits + 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    want = 0;
    wantEnd = begin;
  }

  const char *end = nullptr;
  const int32_t got = xbmParseInt(begin, &end);
  FUZZ_CHECK(got == want);
  FUZZ_CHECK(end == wantEnd);
  FUZZ_CHECK(xbmParseInt(begin, nullptr) == got);

  XbmField general, shortcut;
  xbmScanField(begin, &general);
  if (xbmScanItem(begin, &shortcut)) {
    FUZZ_CHECK(shortcut.hasValue && general.hasValue);
    FUZZ_CHECK(shortcut.value == general.value);
    FUZZ_CHECK(shortcut.next == general.next);
  }
  return 0;
}

}  // namespace xbmfuzz
