/*
 * Checks the ASCII helpers at the edges of their ranges: letter case changes for A to Z only, and
 * hexadecimal checks accept exactly the digits and the letters a to f in either case.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace qo {
namespace {

TEST(Ascii, LowersOnlyTheAsciiLettersAndComparesThatWay) {
  // "@" and "[" stand right beside A and Z, so a range one too wide would change them.
  EXPECT_EQ(ascii_lower("Qo-LAUNCHER_9.Z@[`"), "qo-launcher_9.z@[`");
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "É" keeps its case
  // The explicit length keeps the zero byte inside the string.
  EXPECT_EQ(ascii_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"HTTPS", "https", true}, {"Socks5H", "socks5h", true}, {"", "", true},
      {"http", "https", false}, {"\xC3\x89", "\xC3\xA9", false}, {"[", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Ascii, ReadsHexadecimalDigitsOfEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_TRUE(is_ascii_hex(digits[i]));
    EXPECT_EQ(hex_digit_value(digits[i]), values[i]) << digits[i];
  }
  // Mostly neighbours of the valid ranges; \xB0 is "0" with its top bit set.
  for (char c : std::string("gG/:@`-x \xB0")) EXPECT_FALSE(is_ascii_hex(c)) << c;
  EXPECT_TRUE(is_hex_text("00ffAA", 6));
  // The length must match exactly, even when each character is valid.
  EXPECT_FALSE(is_hex_text("00ffAA", 5));
  EXPECT_FALSE(is_hex_text("00ffAg", 6));
  EXPECT_FALSE(is_hex_text("", 1));
  EXPECT_TRUE(is_hex_text("", 0));
}

}  // namespace
}  // namespace qo
