#include "qorvel/qorvel-search/normalize.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qo::search {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(NormalizeSearchText, SplitsWordsAtSeparatorsAndLowerCases) {
  const Case cases[] = {
      {"  Hello,   World!  ", "hello world"},
      {"Q&A", "q a"},
      {"A4-B5!", "a4 b5"},
      {"a-b", "a b"},
      {"", ""},
      {"!?-- ,.", ""},
      {"x\xC2\xB2", "x\xC2\xB2"},  // superscript two is numeric
      {"ΟΔΟΣ", "οδοσ"},            // no final sigma: per code point, no context
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"Straße", "strasse"},
      {"STRAẞE", "strasse"},
      {"Ⅻ", "ⅻ"},  // letter numbers are word characters
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_search_text(c.input), c.expected) << c.input;
}

TEST(NormalizeSearchText, DropsArabicMarksAndFoldsLetterForms) {
  const Case cases[] = {
      {"مَدْرَسَةٌ", "مدرسه"},
      {"مستشفى", "مستشفي"},
      {"إسلام", "اسلام"},
      {"أحمد", "احمد"},
      {"آمن", "امن"},
      {"ٱلله", "الله"},
      {"كتـــاب", "كتاب"},
      {"١٢٣", "123"},
      {"۴۵۶", "456"},
      {"ؤ ئ ء", "ؤ ئ ء"},            // hamza forms stay
      {"صور، فيديو؟", "صور فيديو"},  // Arabic comma and question mark split
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_search_text(c.input), c.expected) << c.input;
}

TEST(NormalizeSearchText, IgnoredCharactersJoinWhileSeparatorsSplit) {
  const Case cases[] = {
      {"ab\u200Ccd", "abcd"},  // zero-width non-joiner
      {"ab\u200Fcd", "abcd"},  // right-to-left mark
      {"ab\u2067cd\u2069", "abcd"}, {"\uFEFFab", "ab"},
      {"ab-cd", "ab cd"},           {"ab\u0301cd", "ab cd"},  // a decomposed accent is a mark, not a word character
      {"a \u200B b", "a b"},                                  // an ignored character leaves a pending space pending
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_search_text(c.input), c.expected) << c.input;
}

TEST(NormalizeSearchText, IllFormedBytesReadAsReplacementSeparators) {
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a b"},
      {"ab\xE2\x82", "ab"},  // a sequence cut at the end
      {"\xE2\x82"
       "ab",
       "ab"},  // cut at the start
      {"ab\xC0\xAF"
       "cd",
       "ab cd"},  // overlong slash
      {"ab\xED\xA0\x80"
       "cd",
       "ab cd"},                 // a surrogate
      {"\xF4\x90\x80\x80", ""},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    const std::string out = normalize_search_text(c.input);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

// The normaliser's lower-casing takes the simple mapping except where the
// full, context-free mapping differs; ICU's full mapping of the code point
// alone must agree with it everywhere, as a differing code point in a newer
// ICU would show here.
TEST(NormalizeSearchText, LowerCasesEveryLetterAsTheFullMappingOfTheCodePointAlone) {
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    if (c == 0xDF || c == 0x1E9E || (c >= 0x0600 && c <= 0x08FF)) continue;  // sharp s and Arabic: own rules
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::string expected;
    for (int32_t i = 0; i < n;) {
      UChar32 out;
      U16_NEXT_UNSAFE(dst, i, out);
      append_utf8(expected, static_cast<char32_t>(out));
    }
    std::string input;
    append_utf8(input, static_cast<char32_t>(c));
    ASSERT_EQ(normalize_search_text(input), expected) << std::hex << c;
  }
}

TEST(RepairKeyboardLayout, ReadsArabicLettersAsTheirLatinKeys) {
  const Case cases[] = {
      {"شسي", "asd"},       {"لا", "b"},    {"لأ", "b"},
      {"لإ", "b"},          {"لآ", "b"},    {"لب", "gf"},
      {"ل", "g"},           {"آ", "آ"},     {"Photo 1", "Photo 1"},
      {"حاخفخ", "photo"},   {"صور", "w,v"}, {"ذضجدكطظزة", "`q[];'/.m"},
      {"سفعيهخ", "studio"},
  };
  for (const Case& c : cases) EXPECT_EQ(repair_keyboard_layout(c.input), c.expected) << c.input;
}

TEST(LatinKeysToArabic, ReadsLatinKeysAsTheArabicLettersTheyCarry) {
  const Case cases[] = {
      {"Photo", "حاخفخ"}, {"b", "لا"},          {"w,v", "صور"},
      {"12 3", "12 3"},   {"STUDIO", "سفعيهخ"}, {"\xC4\xB0", "ه\xCC\x87"},  // the full mapping's i, then its dot
      {"ß", "ß"},                                                           // no sharp s rule here
  };
  for (const Case& c : cases) EXPECT_EQ(latin_keys_to_arabic(c.input), c.expected) << c.input;
}

TEST(KeyboardVariants, TheKeysOfLamAndAlefReadBackAsTheLamAlefKey) {
  EXPECT_EQ(repair_keyboard_layout(latin_keys_to_arabic("gh")), "b");
}

TEST(KeyboardVariants, IllFormedBytesBecomeOneReplacementEach) {
  EXPECT_EQ(repair_keyboard_layout("a\xE2\x82"
                                   "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(latin_keys_to_arabic("\xFF"), "\uFFFD");
}

}  // namespace
}  // namespace qo::search
