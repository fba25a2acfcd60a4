// The integer-literal conversion: bases, signs, saturation, and where it stops.
#include <gtest/gtest.h>

#include <climits>

#include "xbm/reader/reader.h"

namespace {

// The stop counts from the start of the text, skipped blanks and sign included: " 42abc" stops at
// 3. Without a number it is 0, even after blanks.
struct IntCase {
  const char *text;
  int32_t value;
  int stop;  // index where parsing stopped
};

void PrintTo(const IntCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class ParseInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseInt, ValueAndStop) {
  const IntCase &c = GetParam();
  const char *end = nullptr;
  EXPECT_EQ(xbmParseInt(c.text, &end), c.value) << '"' << c.text << '"';
  EXPECT_EQ(end - c.text, c.stop) << '"' << c.text << '"';
  // The end pointer is optional, and the value must not depend on it.
  EXPECT_EQ(xbmParseInt(c.text, nullptr), c.value);
}

// A leading 0 means octal, so "09" ends after the 0. A 0x without a hexadecimal digit is no number
// at all, not a 0 followed by an x. Values out of range stick at the limit instead of wrapping, so
// "-4294967296" gives INT_MIN and not 0, and the digits past the limit are still consumed: twenty
// nines stop at 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt,
    ::testing::Values(IntCase{"0x1F", 31, 4}, IntCase{"0X1f", 31, 4}, IntCase{"017", 15, 3},
                      IntCase{"09", 0, 1}, IntCase{"-1", -1, 2}, IntCase{"+7", 7, 2},
                      IntCase{" 42abc", 42, 3}, IntCase{"\t\n\v\f\r 5,", 5, 7}, IntCase{"0x", 0, 0},
                      IntCase{"  0xg", 0, 0}, IntCase{"abc", 0, 0}, IntCase{"", 0, 0},
                      IntCase{"- 5", 0, 0}, IntCase{"0", 0, 1}, IntCase{"0x00,", 0, 4},
                      IntCase{"255", 255, 3}, IntCase{"0377", 255, 4}, IntCase{"0xff}", 255, 4},
                      IntCase{"2147483647", INT_MAX, 10}, IntCase{"2147483648", INT_MAX, 10},
                      IntCase{"0xFFFFFFFF", INT_MAX, 10},
                      IntCase{"99999999999999999999", INT_MAX, 20},
                      IntCase{"-2147483648", INT_MIN, 11}, IntCase{"-2147483649", INT_MIN, 11},
                      IntCase{"-4294967296", INT_MIN, 11}, IntCase{"-0x80000000", INT_MIN, 11},
                      IntCase{"-0x7fffffff", -INT_MAX, 11}, IntCase{"4294967295", INT_MAX, 10},
                      // around the shortcut for two hexadecimal digits
                      IntCase{"0x1fg", 31, 4}, IntCase{"0x1f5,", 501, 5}, IntCase{"0xa", 10, 3},
                      IntCase{" -0x12", -18, 6}, IntCase{"0xA5c3,", 42435, 6},
                      IntCase{"0x12345", 74565, 7}, IntCase{"0x12z", 18, 4}));

}  // namespace
