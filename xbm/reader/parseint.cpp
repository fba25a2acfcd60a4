// The integer-literal conversion shared by the header parser and the row
// decoder: C syntax, base from the text, saturating at the 32-bit limits,
// independent of the host's locale.
#include "xbm/reader/reader.h"

#include "platform/compiler.h"

#include <stdint.h>

namespace {

constexpr uint8_t kNotDigit = 0xFF;

struct CharTables {
  uint8_t digit[256];  // 0-9 for digits, 10-35 for letters, kNotDigit otherwise
  bool space[256];
};

constexpr CharTables makeTables() {
  CharTables t{};
  for (int c = 0; c < 256; ++c) t.digit[c] = kNotDigit;
  for (int c = '0'; c <= '9'; ++c) t.digit[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'z'; ++c) {
    t.digit[c] = static_cast<uint8_t>(c - 'a' + 10);
    t.digit[c - 'a' + 'A'] = static_cast<uint8_t>(c - 'a' + 10);
  }
  const char spaces[] = " \t\n\v\f\r";
  for (const char *c = spaces; *c; ++c) t.space[static_cast<unsigned char>(*c)] = true;
  return t;
}

constexpr CharTables kTables = makeTables();

// Digits in base from p on, accumulated in 64 bits so that one compare per
// digit finds the overflow: once past the 32-bit range the value stops
// changing and only marks it. Inlined per base, so that the multiply is a
// constant one.
inline const unsigned char *accumulate(const unsigned char *p, uint32_t base, uint64_t *value) {
  uint64_t magnitude = 0;
  for (uint32_t d; (d = kTables.digit[*p]) < base; ++p)
    if (magnitude <= UINT32_MAX) magnitude = magnitude * base + d;
  *value = magnitude;
  return p;
}

// The conversion from p on, where the blanks before the number end. Kept
// out of line, so that the shortcut in xbmParseInt stays small.
PLAT_NOINLINE int32_t parseFrom(const char *text, const unsigned char *p, const char **end) {
  // 16-bit elements: "0x" and four hexadecimal digits, each byte looked at
  // only after the one before it was a digit.
  if (p[0] == '0' && (p[1] | 0x20) == 'x') {
    const uint32_t d0 = kTables.digit[p[2]], d1 = d0 < 16 ? kTables.digit[p[3]] : kNotDigit;
    const uint32_t d2 = d1 < 16 ? kTables.digit[p[4]] : kNotDigit;
    const uint32_t d3 = d2 < 16 ? kTables.digit[p[5]] : kNotDigit;
    if (d3 < 16 && kTables.digit[p[6]] >= 16) {
      if (end) *end = reinterpret_cast<const char *>(p + 6);
      return static_cast<int32_t>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
    }
  }
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;

  const unsigned char *first;
  const unsigned char *stop;
  uint64_t magnitude;
  if (*p != '0') {
    first = p;
    stop = accumulate(p, 10, &magnitude);
  } else if ((p[1] | 0x20) == 'x') {
    first = p + 2;
    stop = accumulate(first, 16, &magnitude);
  } else {
    first = p;  // the 0 is the first octal digit
    stop = accumulate(p, 8, &magnitude);
  }

  if (stop == first) {  // no digit: not even the 0 of a bare "0x" counts
    if (end) *end = text;
    return 0;
  }
  if (end) *end = reinterpret_cast<const char *>(stop);
  const bool overflow = magnitude > UINT32_MAX;
  if (negative) {
    if (overflow || magnitude >= 0x80000000u) return INT32_MIN;
    return -static_cast<int32_t>(magnitude);
  }
  if (overflow || magnitude > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(magnitude);
}

}  // namespace

int32_t xbmParseInt(const char *text, const char **end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (kTables.space[*p]) ++p;
  // The usual element, "0x" and two hexadecimal digits, without the general
  // loop. Each byte is looked at only after the one before it was a digit,
  // so that nothing past the terminator is read.
  if (p[0] == '0' && (p[1] | 0x20) == 'x') {
    const uint32_t high = kTables.digit[p[2]];
    if (high < 16) {
      const uint32_t low = kTables.digit[p[3]];
      if (low < 16 && kTables.digit[p[4]] >= 16) {
        if (end) *end = reinterpret_cast<const char *>(p + 4);
        return static_cast<int32_t>(high << 4 | low);
      }
    }
  }
  return parseFrom(text, p, end);
}
