/*
 * These tests fix the edges of the text helpers: which characters count as space, what happens to
 * bytes that aren't UTF-8, and where a cut or a split may fall. Expected strings use escapes so
 * that the exact code points and bytes are visible.
 */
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

// Each U+0130 is two bytes and lowers to "i" plus U+0307, three bytes, so this input grows from 6
// to 9.
TEST(UnicodeText, LowersWithFullUnicodeMapping) {
  EXPECT_EQ(unicode_lower("AtLAS"), "atlas");
  EXPECT_EQ(unicode_lower("\u00c9T\u00c9"), "\u00e9t\u00e9");
  EXPECT_EQ(unicode_lower("\u0130\u0130\u0130"), "i\u0307i\u0307i\u0307") << "grows past its input";
  EXPECT_EQ(unicode_lower(""), "");
}

// The limit covers the kept text, not the ellipsis: "abc…" is six bytes under a limit of 3. When
// not even the first character fits, the ellipsis stands alone.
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

// The check and the decoder must give the same verdict on each row. Accepted text must also
// survive decoding and encoding byte for byte; the decoder's output is not examined after a
// refusal.
TEST(UnicodeText, StrictUtf8RefusesWhatAStrictDecoderMust) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\u00e9\u0645\U0001F600", true},
      {"\xC3\x28", false},          // broken continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
  };
  for (const auto& [bytes, ok] : cases) {
    EXPECT_EQ(is_utf8(bytes), ok) << bytes;
    std::u32string cps;
    EXPECT_EQ(decode_utf8(bytes, cps), ok) << bytes;
    if (ok) {
      EXPECT_EQ(encode_utf8(cps), bytes);
    }
  }
}

// The sizes are asserted first because the lines after them index into the results. Runs of spaces
// produce no empty words, whereas an empty line is kept.
TEST(UnicodeText, SplitsWordsAtUnicodeSpaceAndLinesAtLineFeeds) {
  const auto words = split_unicode_white_space("\u00a0 Intel\u2003Iris  Xe\t");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "Intel");
  EXPECT_EQ(words[2], "Xe");
  const auto lines = split_lines("a\r\nb\n\nc\r");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c\r") << "only a carriage return before a line feed goes";
}

}  // namespace
}  // namespace qo::core
