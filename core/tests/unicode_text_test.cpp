#include "core/unicode_text.h"

#include <gtest/gtest.h>

namespace qo::core {
namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_white_space(" \t\u00a0\u2028x y\u3000\n"), "x y");
  EXPECT_EQ(trim_unicode_white_space("\u200bx"), "\u200bx") << "zero-width space is not White_Space";
  EXPECT_EQ(trim_unicode_white_space(" \xff "), "\xff") << "invalid bytes are kept";
  EXPECT_EQ(trim_unicode_white_space("   "), "");
  EXPECT_TRUE(contains_unicode_white_space("a\u2009b"));
  EXPECT_FALSE(contains_unicode_white_space("a-b"));
}

TEST(UnicodeText, LowersWithFullUnicodeMapping) {
  EXPECT_EQ(unicode_lower("AtLAS"), "atlas");
  EXPECT_EQ(unicode_lower("\u00c9T\u00c9"), "\u00e9t\u00e9");
  EXPECT_EQ(unicode_lower("\u0130\u0130\u0130"), "i\u0307i\u0307i\u0307") << "grows past its input";
  EXPECT_EQ(unicode_lower(""), "");
}

TEST(UnicodeText, ShortensAtACharacterBoundary) {
  EXPECT_EQ(shorten_text("abc", 3), "abc");
  EXPECT_EQ(shorten_text("abcd", 3), "abc\u2026");
  // "é" is two bytes; a cut inside it backs off to the boundary before it.
  EXPECT_EQ(shorten_text("ab\u00e9d", 3), "ab\u2026");
  EXPECT_EQ(shorten_text("\u00e9\u00e9", 1), "\u2026");
}

TEST(UnicodeText, AsciiCaseRulesLeaveOtherLettersAlone) {
  EXPECT_EQ(ascii_lower("QoRVEL/\u00c9"), "qorvel/\u00c9");
  EXPECT_TRUE(equals_ignoring_ascii_case("Org/A", "org/a"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\u00c9", "\u00e9"));
  EXPECT_FALSE(equals_ignoring_ascii_case("org/a", "org/ab"));
}

}  // namespace
}  // namespace qo::core
