/*
 * Checks directional runs, their display order and the display string against tables of worked
 * rows. A row with a text goes through one shared check: the text is split, the runs are compared
 * with the expected ones, the split's own runs are put in order, and the whole-text function must
 * give the expected runs joined in the expected order. The ordering step is also fed hand-made
 * runs, and the two character tests get tables of code points. Rows share no state, so they can be
 * added or moved freely.
 */
#include "qorvel/qorvel-dialogs/bidi.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace qo::bidi {
namespace {

using namespace std::string_view_literals;

// L and R leave is_space false, and run equality compares all three fields, so a lone space must
// be expected as LS or RS: L(" ") would never match a split's space run.
BidiRun L(std::string_view text) { return {std::string(text), false, false}; }
BidiRun R(std::string_view text) { return {std::string(text), true, false}; }
// A space has a direction too, and the wrong one of these two fails a row. With a right-to-left
// base, the space in "abc #42" is still LS because both neighbours read left to right.
const BidiRun LS{" ", false, true};
const BidiRun RS{" ", true, true};

constexpr std::string_view kSalam = "سلام";
constexpr std::string_view kAlam = "عالم";
// Hebrew, but outside the Arabic blocks, so expected runs hold it as L, not R.
constexpr std::string_view kShalom = "שלום";
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Parts are views with their own lengths, so "\0"sv adds a NUL byte; a plain "\0" literal would
// become an empty view and add nothing.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

// One row. `order` lists indices into `runs` from the left edge: {2, 1, 0} for "(abc)" with a
// right-to-left base puts the closing bracket leftmost and gives ")abc(", since brackets are not
// mirrored here.
struct Case {
  const char* name;
  bool base_rtl;
  std::string text;
  std::vector<BidiRun> runs;
  std::vector<std::size_t> order;
};

// Runs, their order and the display string of one row; the display string
// is the expected runs put in the expected order.
void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto runs = split_bidi_runs(c.text, c.base_rtl);
  EXPECT_EQ(runs, c.runs);
  // Orders the runs the split really returned, so a wrong split can make this fail as well; look
  // at the run comparison first.
  EXPECT_EQ(compute_visual_run_order(runs, c.base_rtl), c.order);
  // Built from the row alone, not from the split's result, so an error in the split cannot hide in
  // both sides of the last comparison.
  std::string display;
  for (std::size_t i : c.order) {
    // Keeps a mistyped index in a row from reading past the expected runs. A fatal assertion
    // returns from this function only, so the caller's loop goes on to the next row.
    ASSERT_LT(i, c.runs.size());
    display += c.runs[i].text;
  }
  EXPECT_EQ(to_visual_order(c.text, c.base_rtl), display);
}

TEST(SplitBidiRuns, RunsAndVisualOrderOfMixedText) {
  const std::string ltr_mixed = cat({"abc ", kSalam, " def"});
  const std::string rtl_number = cat({kSalam, " 25 ", kAlam});
  const std::string hebrew = cat({kSalam, " ", kShalom, " abc ", kAlam});
  const std::string arabic_comma = cat({"abc ", kSalam, "، ", kAlam, " def"});
  // The brackets and the word all read right to left, yet they are three runs: a right-to-left run
  // is cut where Arabic-block characters meet others. Left-to-right runs have no such cut, which
  // is why "(beta)" stays whole further down.
  const std::string bracketed = cat({kSalam, " (", kAlam, ")"});
  const Case cases[] = {
      {"ltr base: Latin, Arabic, Latin", false, ltr_mixed, {L("abc"), LS, R(kSalam), LS, L("def")}, {0, 1, 2, 3, 4}},
      {"rtl base: a number between Arabic words",
       true,
       rtl_number,
       {R(kSalam), RS, L("25"), RS, R(kAlam)},
       {4, 3, 2, 1, 0}},
      {"rtl base: Latin in parentheses", true, "(abc)", {R("("), L("abc"), R(")")}, {2, 1, 0}},
      {"empty, ltr base", false, "", {}, {}},
      {"empty, rtl base", true, "", {}, {}},
      {"neutrals only take the ltr base", false, ". .", {L("."), LS, L(".")}, {0, 1, 2}},
      {"neutrals only take the rtl base", true, "..  .", {R(".."), RS, RS, R(".")}, {3, 2, 1, 0}},
      {"two spaces are two runs", false, "a  b", {L("a"), LS, LS, L("b")}, {0, 1, 2, 3}},
      {"Arabic-Indic digits read left to right", false, "abc ٢٥", {L("abc"), LS, L("٢٥")}, {0, 1, 2}},
      {"a decimal separator joins its digits", true, "٢٫٥", {L("٢٫٥")}, {0}},
      {"a thousands separator between letters stays in their run", true, "س٬س", {R("س٬س")}, {0}},
      {"rtl base: two Arabic words", true, cat({kSalam, " ", kAlam}), {R(kSalam), RS, R(kAlam)}, {2, 1, 0}},
      // Hebrew letters are left to right here: with the Latin word and the
      // space between them they keep their typed order in the reversed line.
      {"rtl base: Hebrew and Latin between Arabic words",
       true,
       hebrew,
       {R(kSalam), RS, L(kShalom), LS, L("abc"), RS, R(kAlam)},
       {6, 5, 2, 3, 4, 1, 0}},
      {"ltr base: Arabic punctuation is strong, spaces between Arabic words read right to left",
       false,
       arabic_comma,
       {L("abc"), LS, R(cat({kSalam, "،"})), RS, R(kAlam), LS, L("def")},
       {0, 1, 4, 3, 2, 5, 6}},
      {"rtl base: a parenthesis after a space, and at the end",
       true,
       bracketed,
       {R(kSalam), RS, R("("), R(kAlam), R(")")},
       {4, 3, 2, 1, 0}},
      {"a neutral between directions takes the ltr base", false, cat({"abc.", kSalam}), {L("abc."), R(kSalam)}, {0, 1}},
      {"a neutral between directions takes the rtl base",
       true,
       cat({"abc.", kSalam}),
       {L("abc"), R("."), R(kSalam)},
       {2, 1, 0}},
      {"only U+0020 is a space: tab, line feed, no-break space", false, "a\tb\nc\u00A0d", {L("a\tb\nc\u00A0d")}, {0}},
      {"a no-break space between Arabic words is its own run",
       true,
       cat({kSalam, "\u00A0", kAlam}),
       {R(kSalam), R("\u00A0"), R(kAlam)},
       {2, 1, 0}},
      {"ornate parentheses are strong right to left", false, "a﴾b﴿c", {L("a"), R("﴾"), L("b"), R("﴿"), L("c")},
       {0, 1, 2, 3, 4}},
      {"the first non-ASCII letter; a symbol after it takes the rtl base", true, "ª©", {L("ª"), R("©")}, {1, 0}},
      {"letters beyond the first plane; a symbol before them takes the rtl base",
       true,
       "😀𐐀中",
       {R("😀"), L("𐐀中")},
       {1, 0}},
      {"a symbol between letters of other scripts takes their direction", true, "中😀ж", {L("中😀ж")}, {0}},
      {"an emoji between Arabic words reads right to left",
       false,
       cat({kSalam, " 😀 ", kAlam}),
       {R(kSalam), RS, R("😀"), RS, R(kAlam)},
       {4, 3, 2, 1, 0}},
  };
  for (const auto& c : cases) check_case(c);
}

// A number's terminator reads with it, as Unicode's rules have it, except
// after Arabic letters, where the number counts as Arabic and takes none.
TEST(SplitBidiRuns, TerminatorsStickToANumberBesideThem) {
  // The right-to-left base makes sticking visible. In "25%" a "%" that stayed neutral would stand
  // between a digit and the paragraph's end, take the base and become R("%"), as it does after
  // Arabic-Indic digits. What counts is the nearest letters before the number: "#42" straight
  // after an Arabic word loses its "#", while "5%" keeps its "%" because "abc" comes in between.
  const Case cases[] = {
      {"a change number alone", true, "#42", {L("#42")}, {0}},
      {"a change number and a link arrow", true, "#42 \u2197", {L("#42"), RS, R("\u2197")}, {2, 1, 0}},
      {"a percentage alone", true, "25%", {L("25%")}, {0}},
      {"a price and a degree", true, "$5 30\u00B0", {L("$5"), LS, L("30\u00B0")}, {0, 1, 2}},
      {"after Latin text", true, "abc #42", {L("abc"), LS, L("#42")}, {0, 1, 2}},
      {"extended Arabic-Indic digits are European", true, "\u06F4\u06F2%", {L("\u06F4\u06F2%")}, {0}},
      {"after an Arabic word the terminator reads right to left",
       true,
       cat({kSalam, " #42"}),
       {R(kSalam), RS, R("#"), L("42")},
       {3, 2, 1, 0}},
      {"after an Arabic word, a percentage too", true, cat({kSalam, " 25%"}), {R(kSalam), RS, L("25"), R("%")},
       {3, 2, 1, 0}},
      {"Arabic-Indic digits take no terminator", true, "\u0662\u0665%", {L("\u0662\u0665"), R("%")}, {1, 0}},
      {"a terminator away from any number stays neutral", true, "# a", {R("#"), RS, L("a")}, {2, 1, 0}},
      {"after Latin again, past an Arabic word", true, cat({kSalam, " abc 5%"}),
       {R(kSalam), RS, L("abc"), LS, L("5%")}, {2, 3, 4, 1, 0}},
  };
  for (const auto& c : cases) check_case(c);
}

// Both brackets of a pair read one way: the base when base-direction text
// lies inside, else the direction of the text inside when the text before
// the pair reads that way too, else the base. The display strings are what
// a full bidirectional renderer shows for these texts, brackets unmirrored.
TEST(SplitBidiRuns, BracketPairsReadOneWay) {
  constexpr std::string_view kRelease = "إصدار";
  constexpr std::string_view kAvailable = "متاح";
  constexpr std::string_view kPackage = "حزمة";
  constexpr std::string_view kUpdate = "تحديث";
  // The closing bracket pairs with the 63rd opener. That pair holds "b" and follows "a", so it
  // reads left to right; the 62 openers left over are neutrals between left-to-right text, and the
  // whole text is one run.
  const std::string deep_pair = "a" + std::string(63, '(') + "b)";
  // With pairing given up, all brackets are plain neutrals. The 64 openers lie between "a" and "b"
  // and read left to right, but the last ")" lies between "b" and the paragraph's end, takes the
  // base and is cut off, hence the expected text without its last byte.
  const std::string too_deep = "a" + std::string(64, '(') + "b)";
  // In "abc (سلام (عالم))" with a left-to-right base, the outer pair holds only Arabic but follows
  // Latin, so it takes the base; the inner pair follows Arabic and reads right to left. Runs 3 to
  // 7 are then one right-to-left sequence, shown as 7, 6, 5, 4, 3 between the outer brackets 2 and
  // 8.
  const Case cases[] = {
      {"rtl base: a product name and its bracketed tag inside Arabic",
       true,
       cat({kRelease, " Qorvel Studio (beta) ", kAvailable}),
       {R(kRelease), RS, L("Qorvel"), LS, L("Studio"), LS, L("(beta)"), RS, R(kAvailable)},
       {8, 7, 2, 3, 4, 5, 6, 1, 0}},
      {"rtl base: a bracketed file type after a Latin word",
       true,
       cat({kPackage, " Debian (.deb)"}),
       {R(kPackage), RS, L("Debian"), LS, L("(.deb)")},
       {2, 3, 4, 1, 0}},
      {"ltr base: the same tag inside Arabic",
       false,
       cat({kRelease, " Qorvel Studio (beta) ", kAvailable}),
       {R(kRelease), LS, L("Qorvel"), LS, L("Studio"), LS, L("(beta)"), LS, R(kAvailable)},
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"ltr base: the same file type", false, cat({kPackage, " Debian (.deb)"}),
       {R(kPackage), LS, L("Debian"), LS, L("(.deb)")}, {0, 1, 2, 3, 4}},
      {"ltr base: a product name in brackets after an Arabic word", false, cat({kUpdate, " (Qorvel Studio)"}),
       {R(kUpdate), LS, L("(Qorvel"), LS, L("Studio)")}, {0, 1, 2, 3, 4}},
      // Latin inside, Arabic before: the pair takes the base.
      {"rtl base: a product name in brackets after an Arabic word",
       true,
       cat({kUpdate, " (Qorvel Studio)"}),
       {R(kUpdate), RS, R("("), L("Qorvel"), LS, L("Studio"), R(")")},
       {6, 3, 4, 5, 2, 1, 0}},
      {"ltr base: an Arabic name in brackets after an Arabic word, then Latin",
       false,
       cat({kSalam, " (", kAlam, ") abc"}),
       {R(kSalam), RS, R("("), R(kAlam), R(")"), LS, L("abc")},
       {4, 3, 2, 1, 0, 5, 6}},
      {"ltr base: an Arabic name in brackets after a Latin word keeps the base",
       false,
       cat({"abc (", kSalam, ") def"}),
       {L("abc"), LS, L("("), R(kSalam), L(")"), LS, L("def")},
       {0, 1, 2, 3, 4, 5, 6}},
      {"rtl base: base-direction text inside wins over the other",
       true,
       cat({"abc (def ", kSalam, ") ghi"}),
       {L("abc"), RS, R("("), L("def"), RS, R(kSalam), R(")"), RS, L("ghi")},
       {8, 7, 6, 5, 4, 3, 2, 1, 0}},
      // The outer pair holds only Latin after Arabic: the base; the inner
      // one follows the Latin word before it.
      {"rtl base: nested pairs",
       true,
       cat({kUpdate, " (Qorvel (beta))"}),
       {R(kUpdate), RS, R("("), L("Qorvel"), LS, L("(beta)"), R(")")},
       {6, 3, 4, 5, 2, 1, 0}},
      {"ltr base: nested pairs around Arabic",
       false,
       cat({"abc (", kSalam, " (", kAlam, "))"}),
       {L("abc"), LS, L("("), R(kSalam), RS, R("("), R(kAlam), R(")"), L(")")},
       {0, 1, 2, 7, 6, 5, 4, 3, 8}},
      {"rtl base: an opening bracket without a partner", true, cat({kUpdate, " (Qorvel"}),
       {R(kUpdate), RS, R("("), L("Qorvel")}, {3, 2, 1, 0}},
      {"ltr base: an opening bracket without a partner", false, cat({"abc (", kSalam}),
       {L("abc"), LS, L("("), R(kSalam)}, {0, 1, 2, 3}},
      {"rtl base: a closing bracket without a partner", true, "abc) def",
       {L("abc)"), LS, L("def")}, {0, 1, 2}},
      {"ltr base: brackets of different kinds do not pair", false, cat({kSalam, " (", kAlam, "] abc"}),
       {R(kSalam), RS, R("("), R(kAlam), L("]"), LS, L("abc")}, {3, 2, 1, 0, 4, 5, 6}},
      // Neutrals inside: the pair is left to the neutral rule.
      {"rtl base: brackets with only neutrals inside", true, cat({"abc (...) ", kSalam}),
       {L("abc"), RS, R("(...)"), RS, R(kSalam)}, {4, 3, 2, 1, 0}},
      {"ltr base: brackets with only neutrals inside", false, cat({kSalam, " (!) ", kAlam}),
       {R(kSalam), RS, R("(!)"), RS, R(kAlam)}, {4, 3, 2, 1, 0}},
      {"ltr base: an empty pair at the end takes the base", false, cat({kSalam, " ()"}),
       {R(kSalam), LS, L("()")}, {0, 1, 2}},
      {"rtl base: an angle bracket pairs with its canonical twin", true, "a〈b〉",
       {L("a〈b〉")}, {0}},
      // 63 openers at once still pair; the 64th ends the pairing.
      {"rtl base: the deepest pair", true, deep_pair, {L(deep_pair)}, {0}},
      {"rtl base: one opener too many pairs nothing", true, too_deep,
       {L(too_deep.substr(0, too_deep.size() - 1)), R(")")}, {1, 0}},
  };
  for (const auto& c : cases) check_case(c);
}

// Ill-formed bytes read as U+FFFD, a neutral character; nothing stops at NUL.
TEST(SplitBidiRuns, IllFormedBytesBecomeReplacementCharacters) {
  // The number of replacements depends on how far a sequence could still have been valid. E2 80 is
  // a proper start of a three-byte form, so it gives one; C0 never starts a sequence and E0 cannot
  // be followed by 80, so there each byte gives its own. Literals such as "a\x80" "b" are split
  // because "b" is a hex digit and would be read into the escape.
  const Case cases[] = {
      {"a lone continuation byte", false, "a\x80" "b", {L(cat({"a", kFffd, "b"}))}, {0}},
      {"a lone continuation byte alone takes the base", true, "\x80", {R(kFffd)}, {0}},
      {"a sequence cut at the end", false, cat({kSalam, "\xD9"}), {R(kSalam), L(kFffd)}, {0, 1}},
      {"a three-byte sequence cut short, one replacement", true, cat({kSalam, "\xE2\x80", kAlam}),
       {R(kSalam), R(kFffd), R(kAlam)}, {2, 1, 0}},
      {"an overlong slash, one replacement a byte", false, "a\xC0\xAF" "b", {L(cat({"a", kFffd, kFffd, "b"}))}, {0}},
      {"an overlong three-byte form", false, "a\xE0\x80\xAF", {L(cat({"a", kFffd, kFffd, kFffd}))}, {0}},
      {"a NUL in the middle", false, cat({"ab", "\0"sv, kSalam, " cd"}), {L("ab\0"sv), R(kSalam), LS, L("cd")},
       {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    check_case(c);
    // The trace set inside check_case has ended by now, so the row's name is added by hand.
    for (const auto& run : split_bidi_runs(c.text, c.base_rtl)) EXPECT_TRUE(is_valid_utf8(run.text)) << c.name;
  }
}

// Worked for "LLRL" with a right-to-left base: reading from the right gives 3, 2, 1, 0, then the
// left-to-right neighbours 0 and 1 go back to typed order, giving 3, 2, 0, 1. With a left-to-right
// base, "LRRLR" swaps only runs 1 and 2; the lone R at the end stays.
TEST(ComputeVisualRunOrder, ReversesRightToLeftSequencesOrTheWholeLine) {
  const struct {
    const char* directions;  // one letter a run
    bool base_rtl;
    std::vector<std::size_t> order;
  } cases[] = {
      {"LLL", false, {0, 1, 2}},
      {"LRRLR", false, {0, 2, 1, 3, 4}},
      {"RRR", false, {2, 1, 0}},
      {"RRR", true, {2, 1, 0}},
      {"LL", true, {0, 1}},
      {"LLRL", true, {3, 2, 0, 1}},
      {"RLLRLLLR", true, {7, 4, 5, 6, 3, 1, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directions);
    std::vector<BidiRun> runs;
    // All runs carry the same text, so directions are the only thing the order can rest on. A
    // letter other than R counts as left to right.
    for (const char* d = c.directions; *d != '\0'; ++d) runs.push_back(*d == 'R' ? R("x") : L("x"));
    EXPECT_EQ(compute_visual_run_order(runs, c.base_rtl), c.order);
  }
}

// Rows sit where the rules meet: digits inside an Arabic block are left to right, U+066B and
// U+066C are neutral between right-to-left neighbours U+066A and U+066D, and U+0710 and U+0780
// fall outside the listed blocks and count as ordinary letters.
TEST(ClassifyBidiChar, DigitsArabicBlocksLettersAndTheRest) {
  const struct {
    char32_t c;
    BidiClass expected;
  } cases[] = {
      {U'0', BidiClass::Ltr},      {U'9', BidiClass::Ltr},      {0x0660, BidiClass::Ltr},    {0x0669, BidiClass::Ltr},
      {0x06F0, BidiClass::Ltr},    {0x06F9, BidiClass::Ltr},    {0x0600, BidiClass::Rtl},    {0x060C, BidiClass::Rtl},
      {0x061F, BidiClass::Rtl},    {0x0627, BidiClass::Rtl},    {0x064E, BidiClass::Rtl},    {0x066A, BidiClass::Rtl},
      {0x066B, BidiClass::Neutral}, {0x066C, BidiClass::Neutral}, {0x066D, BidiClass::Rtl},  {0x06D4, BidiClass::Rtl},
      {0x06FF, BidiClass::Rtl},    {0x0750, BidiClass::Rtl},    {0x08A0, BidiClass::Rtl},    {0xFB50, BidiClass::Rtl},
      {0xFD3E, BidiClass::Rtl},    {0xFEFB, BidiClass::Rtl},    {0xFEFF, BidiClass::Rtl},    {U'A', BidiClass::Ltr},
      {U'z', BidiClass::Ltr},      {U'@', BidiClass::Neutral},  {U' ', BidiClass::Neutral},  {U'\n', BidiClass::Neutral},
      {0x00, BidiClass::Neutral},  {0xA9, BidiClass::Neutral},  {0xAA, BidiClass::Ltr},      {0xE9, BidiClass::Ltr},
      {0x05D0, BidiClass::Ltr},    {0x0710, BidiClass::Ltr},    {0x07CA, BidiClass::Ltr},    {0x0780, BidiClass::Ltr},
      {0x4E2D, BidiClass::Ltr},    {0x10400, BidiClass::Ltr},   {0x1F600, BidiClass::Neutral}, {0xFFFD, BidiClass::Neutral},
      {0x2192, BidiClass::Neutral}, {0x00A0, BidiClass::Neutral}, {0x05FF, BidiClass::Neutral},
  };
  for (const auto& c : cases) {
    // The cast prints the code point as a hex number; C++20 does not allow a char32_t to be
    // written to a narrow stream.
    EXPECT_EQ(classify_bidi_char(c.c), c.expected) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

// Each of the five blocks has four rows: the code point before it, its first, its last and the one
// after. Moving a bound by one therefore fails a row.
TEST(IsArabicBlock, BoundsAreInclusive) {
  const struct {
    char32_t c;
    bool inside;
  } cases[] = {
      {0x05FF, false}, {0x0600, true}, {0x06FF, true}, {0x0700, false}, {0x074F, false}, {0x0750, true},
      {0x077F, true},  {0x0780, false}, {0x089F, false}, {0x08A0, true}, {0x08FF, true}, {0x0900, false},
      {0xFB4F, false}, {0xFB50, true}, {0xFDFF, true}, {0xFE00, false}, {0xFE6F, false}, {0xFE70, true},
      {0xFEFF, true},  {0xFF00, false}, {U'a', false}, {0x10FFFF, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_arabic_block(c.c), c.inside) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace qo::bidi
