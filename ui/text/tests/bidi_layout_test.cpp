#include "ui/text/bidi_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/text/interface_fonts.h"

namespace qo::ui {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The window's own fonts: the embedded ones and the system's Arabic font.
class BidiLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fonts(engine_, std::nullopt);
    ASSERT_GT(engine_.measure("\u0645\u0631\u062D\u0628\u0627", font_), 0) << "no Arabic font on this system";
  }
  float width_of(std::string_view text) { return engine_.measure(text, font_); }
  float space_width() { return width_of("a a") - width_of("aa"); }
  float base_height() { return engine_.layout_text_line(" ", font_, kPlaceholderColor)->height; }

  TextEngine engine_;
  const FontId font_{14, std::string(kProportionalFamily)};
};

std::vector<std::vector<std::string>> piece_texts(const BidiLayout& layout) {
  std::vector<std::vector<std::string>> rows;
  for (const BidiRow& row : layout.rows) {
    auto& texts = rows.emplace_back();
    for (const BidiPiece& piece : row.pieces) texts.push_back(piece.galley->text);
  }
  return rows;
}

TEST_F(BidiLayoutTest, RowsHoldTheirPiecesInDisplayOrder) {
  const std::string arabic_word = "\u0645\u0631\u062D\u0628\u0627";  // four letters and an alef
  const std::string second_arabic_word = "\u0639\u0627\u0644\u0645";
  const std::string release = "\u0625\u0635\u062F\u0627\u0631";
  const std::string available = "\u0645\u062A\u0627\u062D";
  const std::string package = "\u062D\u0632\u0645\u0629";
  struct Case {
    const char* name;
    std::string text;
    bool base_rtl;
    float max_width;
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {"empty text", "", false, kInfinity, {{}}},
      {"empty text, right to left", "", true, kInfinity, {{}}},
      {"trailing line feed", "ab\n", false, kInfinity, {{"ab"}, {}}},
      {"paragraphs", "ab\ncd", true, kInfinity, {{"ab"}, {"cd"}}},
      {"over-wide word overflows its own row", "ab verylongword cd", false, 20, {{"ab"}, {"verylongword"}, {"cd"}}},
      {"Latin words in a right-to-left paragraph", "hello world", true, 1, {{"hello", "world"}}},
      {"spaces at the row's ends", "  ab  ", false, kInfinity, {{"ab"}}},
      {"a word after leading spaces stays on the first row", "  verylongword", false, 5, {{"verylongword"}}},
      {"spaces alone", "   ", true, kInfinity, {{}}},
      {"brackets mirrored", "(abc)", true, kInfinity, {{"(", "abc", ")"}}},
      {"other pairs mirrored", "[a]\n{b}\n<c>\n\u00ABd\u00BB", true, kInfinity,
       {{"[", "a", "]"}, {"{", "b", "}"}, {"<", "c", ">"}, {"\u00AB", "d", "\u00BB"}}},
      {"a neutral run reversed as a whole", "(abc).", true, kInfinity, {{".(", "abc", ")"}}},
      // A pair around Latin after a Latin word reads left to right: as typed.
      {"a bracketed tag after a product name inside Arabic",
       release + " Qorvel Studio (beta) " + available,
       true,
       kInfinity,
       {{available, "Qorvel", "Studio", "(beta)", release}}},
      {"a bracketed file type after a Latin word", package + " Debian (.deb)", true, kInfinity,
       {{"Debian", "(.deb)", package}}},
      {"an Arabic name in brackets in a left-to-right paragraph",
       arabic_word + " (" + second_arabic_word + ") abc",
       false,
       kInfinity,
       {{"(", second_arabic_word, ")", arabic_word, "abc"}}},
      {"Arabic-Indic digits one by one", "\u0661\u0662\u0663", true, kInfinity, {{"\u0661", "\u0662", "\u0663"}}},
      {"Latin left of Arabic in a right-to-left paragraph",
       arabic_word + " world",
       true,
       kInfinity,
       {{"world", arabic_word}}},
      {"Arabic right of Latin in a left-to-right paragraph",
       "abc " + arabic_word,
       false,
       kInfinity,
       {{"abc", arabic_word}}},
      {"right-to-left words wrap at their space",
       arabic_word + " " + second_arabic_word,
       true,
       1,
       {{arabic_word}, {second_arabic_word}}},
      // The space between them reads right to left, against the base: no break.
      {"Arabic words in a left-to-right paragraph stay together",
       arabic_word + " " + second_arabic_word,
       false,
       1,
       {{second_arabic_word, arabic_word}}},
      {"a carriage return is an ordinary character", "a\rb", false, kInfinity, {{"a\rb"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BidiLayout layout = layout_bidi_text(engine_, c.text, c.base_rtl, font_, c.max_width);
    EXPECT_EQ(piece_texts(layout), c.rows);
  }
}

TEST_F(BidiLayoutTest, PiecesSitSideBySideWithSpacesBetweenThem) {
  const float space = space_width();
  ASSERT_GT(space, 1);
  struct Case {
    const char* name;
    std::string text;
    bool base_rtl;
    std::vector<float> xs;
    float width;
  };
  const Case cases[] = {
      {"a space between two words",
       "ab cd",
       false,
       {0, width_of("ab") + space},
       width_of("ab") + space + width_of("cd")},
      {"two spaces", "ab  cd", true, {0, width_of("ab") + 2 * space}, width_of("ab") + 2 * space + width_of("cd")},
      {"spaces at the ends take no room", "   ab   ", false, {0}, width_of("ab")},
      {"digits in typed order",
       "\u0661\u0662",
       false,
       {0, width_of("\u0661")},
       width_of("\u0661") + width_of("\u0662")},
      {"spaces alone", "    ", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BidiLayout layout = layout_bidi_text(engine_, c.text, c.base_rtl, font_, kInfinity);
    ASSERT_EQ(layout.rows.size(), 1u);
    const BidiRow& row = layout.rows[0];
    ASSERT_EQ(row.pieces.size(), c.xs.size());
    for (std::size_t i = 0; i < c.xs.size(); ++i) EXPECT_FLOAT_EQ(row.pieces[i].x, c.xs[i]) << i;
    EXPECT_FLOAT_EQ(row.width, c.width);
    EXPECT_FLOAT_EQ(layout.width, c.width);
  }
}

TEST_F(BidiLayoutTest, RowsAreAsHighAsTheirTallestPieceAndTheLayoutAddsThemUp) {
  const float base = base_height();
  ASSERT_GT(base, 0);
  // Empty rows, from the empty text, a trailing line feed and spaces alone.
  for (const char* text : {"", "ab\n", "  "}) {
    SCOPED_TRACE(text);
    const BidiLayout layout = layout_bidi_text(engine_, text, false, font_, kInfinity);
    const BidiRow& last = layout.rows.back();
    EXPECT_TRUE(last.pieces.empty());
    EXPECT_FLOAT_EQ(last.width, 0);
    EXPECT_FLOAT_EQ(last.height, base + 2);
  }
  const std::string mixed = "Latin \u0645\u0631\u062D\u0628\u0627\nsecond line";
  const BidiLayout layout = layout_bidi_text(engine_, mixed, true, font_, kInfinity);
  ASSERT_EQ(layout.rows.size(), 2u);
  float height = 0;
  float width = 0;
  for (const BidiRow& row : layout.rows) {
    float tallest = base;
    for (const BidiPiece& piece : row.pieces) tallest = std::max(tallest, piece.galley->height);
    EXPECT_FLOAT_EQ(row.height, tallest + 2);
    height += row.height;
    width = std::max(width, row.width);
  }
  EXPECT_FLOAT_EQ(layout.height, height);
  EXPECT_FLOAT_EQ(layout.width, width);
}

TEST_F(BidiLayoutTest, WrapsGreedilyAndAnOverWideWordKeepsItsWidth) {
  const float space = space_width();
  const float ab = width_of("ab");
  // "ab cd" fits exactly at its own width and breaks one hundredth below it.
  const float whole = ab + space + width_of("cd");
  EXPECT_EQ(layout_bidi_text(engine_, "ab cd", false, font_, whole).rows.size(), 1u);
  const BidiLayout broken = layout_bidi_text(engine_, "ab cd c", false, font_, whole - 0.01f);
  ASSERT_EQ(piece_texts(broken), (std::vector<std::vector<std::string>>{{"ab"}, {"cd", "c"}}));
  EXPECT_FLOAT_EQ(broken.rows[0].width, ab);  // the space it broke at is dropped
  EXPECT_FLOAT_EQ(broken.rows[1].pieces[0].x, 0);

  const BidiLayout wide = layout_bidi_text(engine_, "verylongword", false, font_, 5);
  ASSERT_EQ(wide.rows.size(), 1u);
  EXPECT_FLOAT_EQ(wide.width, width_of("verylongword"));
  EXPECT_GT(wide.width, 5);
}

TEST_F(BidiLayoutTest, CharGalleysLayEachCharacterOutAlone) {
  const auto galleys = char_galleys("a\u0661\u0645", engine_, font_, kPlaceholderColor);
  ASSERT_EQ(galleys.size(), 3u);
  EXPECT_EQ(galleys[0]->text, "a");
  EXPECT_EQ(galleys[1]->text, "\u0661");
  EXPECT_EQ(galleys[2]->text, "\u0645");
  EXPECT_TRUE(char_galleys("", engine_, font_, kPlaceholderColor).empty());
  // Ill-formed bytes come out as one replacement character.
  const auto repaired = char_galleys("a\xFF", engine_, font_, kPlaceholderColor);
  ASSERT_EQ(repaired.size(), 2u);
  EXPECT_EQ(repaired[1]->text, "\uFFFD");
}

// What a layout shows: each row's size and its pieces' texts and places.
struct Shown {
  std::vector<std::vector<std::pair<std::string, float>>> pieces;
  std::vector<std::pair<float, float>> row_sizes;
  friend bool operator==(const Shown&, const Shown&) = default;
};

Shown shown(const BidiLayout& layout) {
  Shown out;
  for (const BidiRow& row : layout.rows) {
    auto& texts = out.pieces.emplace_back();
    for (const BidiPiece& piece : row.pieces) texts.emplace_back(piece.galley->text, piece.x);
    out.row_sizes.emplace_back(row.width, row.height);
  }
  return out;
}

TEST_F(BidiLayoutTest, KeptLayoutsAreTheFreshOnesForEachInputAndLastAsLongAsTheyAreUsed) {
  const std::string mixed = "Qorvel Studio 2.4.1 \u062A\u062D\u062F\u064A\u062B (beta)";
  struct Input {
    std::string text;
    bool base_rtl;
    float max_width;
    FontId font;
  };
  const Input inputs[] = {
      {mixed, true, kInfinity, font_},
      {mixed, false, kInfinity, font_},  // another direction
      {mixed, true, 60, font_},          // another width
      {mixed, true, kInfinity, FontId{20, std::string(kProportionalFamily)}},
      {"plain", false, kInfinity, font_},
  };
  engine_.begin_frame();
  std::vector<const BidiLayout*> kept;
  for (const Input& in : inputs) {
    const BidiLayout& layout = cached_bidi_layout(engine_, in.text, in.base_rtl, in.font, in.max_width);
    EXPECT_EQ(shown(layout), shown(layout_bidi_text(engine_, in.text, in.base_rtl, in.font, in.max_width)))
        << in.text << " rtl " << in.base_rtl << " width " << in.max_width << " size " << in.font.size;
    kept.push_back(&layout);
  }
  engine_.end_frame();
  EXPECT_EQ(engine_.cached_layouts(), std::size(inputs));

  // The next frame finds each one again without shaping anything.
  const auto shaped = engine_.counters().runs_shaped;
  engine_.begin_frame();
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    const Input& in = inputs[i];
    EXPECT_EQ(&cached_bidi_layout(engine_, in.text, in.base_rtl, in.font, in.max_width), kept[i]) << i;
  }
  EXPECT_EQ(engine_.counters().runs_shaped, shaped);
  engine_.end_frame();

  // Another language shapes anew; a layout unused for 120 frames goes.
  engine_.set_language("ar");
  engine_.begin_frame();
  EXPECT_NE(&cached_bidi_layout(engine_, mixed, true, font_, kInfinity), kept[0]);
  engine_.end_frame();
  EXPECT_EQ(engine_.cached_layouts(), std::size(inputs) + 1);
  for (int frame = 0; frame < 120; ++frame) {
    engine_.begin_frame();
    cached_bidi_layout(engine_, "plain", false, font_, kInfinity);
    engine_.end_frame();
  }
  EXPECT_EQ(engine_.cached_layouts(), 1u);

  // New fonts drop what is kept when the frame that installed them ends.
  engine_.begin_frame();
  install_fonts(engine_, std::nullopt);
  EXPECT_EQ(engine_.cached_layouts(), 1u);
  engine_.end_frame();
  EXPECT_EQ(engine_.cached_layouts(), 0u);
}

}  // namespace
}  // namespace qo::ui
