#include "base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qo {
namespace {

TEST(Utf8, DecodesWellFormedTextAndRefusesEveryIllFormedShape) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\x7F\xC2\x80\xDF\xBF", true},               // edges of one and two bytes
      {"\xE0\xA0\x80\xEF\xBF\xBF", true},           // U+0800 and U+FFFF
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},   // U+10000 and U+10FFFF
      {"\x80", false},                              // a lone continuation byte
      {"\xC3\x28", false},                          // broken continuation
      {"\xC1\xBF", false},                          // overlong two bytes
      {"\xE0\x9F\xBF", false},                      // overlong three bytes
      {"\xF0\x8F\xBF\xBF", false},                  // overlong four bytes
      {"\xED\xA0\x80", false},                      // a surrogate
      {"\xF4\x90\x80\x80", false},                  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},              // five-byte lead
      {"ok\xE2\x82", false},                        // cut short at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    std::u32string cps = U"stale";
    EXPECT_EQ(decode_utf8(c.bytes, cps), c.valid) << c.bytes;
  }
  std::u32string cps;
  ASSERT_TRUE(decode_utf8("a\xC3\xA9\xF0\x9F\x98\x80", cps));
  EXPECT_EQ(cps, U"a\u00E9\U0001F600");
  EXPECT_FALSE(decode_utf8("ab\xFF" "c", cps));
  EXPECT_EQ(cps, U"ab");  // what came before the bad byte
}

TEST(Utf8, NextCodePointMovesPastWhatItReadsAndStaysOnABadSequence) {
  const std::string text = "\xE2\x80\x83x\xE2\x82";
  std::size_t i = 0;
  EXPECT_EQ(next_utf8_code_point(text, i), std::optional<char32_t>(U'\u2003'));
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(next_utf8_code_point(text, i), std::optional<char32_t>(U'x'));
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(next_utf8_code_point(text, i), std::nullopt);
  EXPECT_EQ(i, 4u);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"plain \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x98\x80", "plain \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x98\x80"},
      // The Unicode standard's own example: a cut four-byte and three-byte
      // sequence, a lone lead and lone continuation bytes.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       "a\uFFFD\uFFFD\uFFFD" "b\uFFFD" "c\uFFFD\uFFFD" "d"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},               // overlong: no lead byte starts it
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},      // overlong three-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82", "\uFFFD"},                      // cut at the end
      {"\xFF" "x", "\uFFFD" "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.text;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(Utf8, EncodesEachScalarValueInTheFormTheDecoderReadsBack) {
  const struct {
    char32_t code_point;
    std::string_view bytes;
  } cases[] = {
      {U'\0', std::string_view("\0", 1)}, {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},                 {0x800, "\xE0\xA0\x80"}, {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},           {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out.substr(1), c.bytes) << static_cast<std::uint32_t>(c.code_point);
    std::size_t i = 1;
    EXPECT_EQ(next_utf8_code_point(out, i), c.code_point);
    EXPECT_EQ(i, out.size());
  }
}

}  // namespace
}  // namespace qo
