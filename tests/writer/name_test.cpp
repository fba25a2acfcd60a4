// The identifier derived from a file name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xbm/writer/writer.h"

namespace {

// A table of file names and expected identifiers, each run through xbmMakeName as a test of its
// own. The cases show the steps: everything up to the last slash or backslash is dropped, a
// leading digit gets an x before it, each byte other than a letter, digit or underscore becomes an
// underscore, and the result is cut to XBM_IDENT_MAX.
struct NameCase {
  const char *label;
  std::string fileName;
  std::string identifier;
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw object.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class MakeName : public testing::TestWithParam<NameCase> {};

TEST_P(MakeName, DerivesIdentifier) {
  const NameCase &c = GetParam();
  char area[XBM_NAME_AREA];
  // The fill is not zero, so a missing terminator shows up as trailing Z bytes.
  std::memset(area, 'Z', sizeof area);
  xbmMakeName(c.fileName.c_str(), area);
  EXPECT_EQ(std::string(area), c.identifier) << "file name " << c.fileName;
}

// Long enough to be cut. The added x counts towards the limit, so "7" and this name give x7 and
// XBM_IDENT_MAX - 2 letters.
const std::string kLong(300, 'a');

// Labels become part of the test names, so they must be unique and hold just letters, digits and
// underscores. Some literals are split because a hex escape takes in every hex digit after it:
// \x1f followed by c would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeName,
    testing::Values(NameCase{"backslash_path", "D:\\pics\\a.xbm", "a_xbm"},
                    NameCase{"blanks_and_periods", "D:\\pics\\my file.old.xbm", "my_file_old_xbm"},
                    NameCase{"slash_path", "pics/a.xbm", "a_xbm"},
                    NameCase{"later_backslash_wins", "a/b\\c.xbm", "c_xbm"},
                    NameCase{"later_slash_wins", "a\\b/c.xbm", "c_xbm"},
                    NameCase{"no_directory", "a.xbm", "a_xbm"},
                    NameCase{"drive_colon", "C:icon.xbm", "C_icon_xbm"},
                    NameCase{"trailing_separator", "pics/", ""},
                    NameCase{"case_and_underscores_kept", "My_Icon_2.XBM", "My_Icon_2_XBM"},
                    NameCase{"dash", "arrow-left.xbm", "arrow_left_xbm"},
                    NameCase{"leading_digit_prefixed", "9Lives-x.XBM", "x9Lives_x_XBM"},
                    NameCase{"leading_digit_after_directory", "icons/2x.xbm", "x2x_xbm"},
                    NameCase{"digit_after_first_byte_kept", "-2x.xbm", "_2x_xbm"},
                    NameCase{"control_bytes",
                             "a\tb\x01\x1f"
                             "c",
                             "a_b__c"},
                    NameCase{"delete_and_high_bytes",
                             "\x7f"
                             "b\x80\xe9\xff",
                             "_b___"},
                    NameCase{"utf8_bytes_each", "caf\xc3\xa9.xbm", "caf___xbm"},
                    NameCase{"printable_signs", "!~'\"+=@$", "________"},
                    NameCase{"hash_and_braces", "icon{7}#1.xbm", "icon_7__1_xbm"},
                    NameCase{"long_base_name_cut", "dir/" + kLong, std::string(XBM_IDENT_MAX, 'a')},
                    NameCase{"long_digit_name_cut_with_prefix", "7" + kLong,
                             "x7" + std::string(XBM_IDENT_MAX - 2, 'a')},
                    NameCase{"longest_kept_whole", std::string(XBM_IDENT_MAX, 'b'),
                             std::string(XBM_IDENT_MAX, 'b')}),
    [](const testing::TestParamInfo<NameCase> &p) { return std::string(p.param.label); });

}  // namespace
