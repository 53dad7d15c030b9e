/*
 * Tests how mixed left-to-right and right-to-left text is cut into rows and pieces, and how
 * finished layouts are kept between frames. The first tests call layout_bidi_text directly and
 * check the order of pieces, their positions, heights and wrapping. The later ones compare
 * cached_bidi_layout with a fresh layout of the same input, using addresses and engine counters to
 * tell a kept layout from a new one. Cached calls sit between begin_frame and end_frame, because
 * eviction happens when a frame ends. Expected sizes are measured with the engine itself, so they
 * don't depend on a particular font's numbers.
 */
#include "ui/text/bidi_layout.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/heap_in_use.h"
#include "ui/text/interface_fonts.h"

namespace qo::ui {
namespace {

// As a maximum width this turns wrapping off, so line feeds alone start new rows.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The window's own fonts: the embedded ones and the system's Arabic font.
class BidiLayoutTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a machine without an Arabic font
  // reports that cause and not a series of wrong widths.
  void SetUp() override {
    install_fonts(engine_, std::nullopt);
    ASSERT_GT(engine_.measure("\u0645\u0631\u062D\u0628\u0627", font_), 0) << "no Arabic font on this system";
  }
  float width_of(std::string_view text) { return engine_.measure(text, font_); }
  // The two letters cancel out, leaving the advance of a space between letters. The position tests
  // multiply it by the number of spaces.
  float space_width() { return width_of("a a") - width_of("aa"); }
  // The height of a line with nothing visible in it, which is the least a row's content can count
  // for.
  float base_height() { return engine_.layout_text_line(" ", font_, kPlaceholderColor)->height; }

  // Google Test builds a new fixture for each test, so caches and counters start afresh and
  // absolute counts can be checked.
  TextEngine engine_;
  const FontId font_{14, std::string(kProportionalFamily)};
};

// Reduces a layout to its texts, row by row and left to right. A row without pieces still adds an
// empty list, so one empty row is {{}} and differs from no rows at all.
std::vector<std::vector<std::string>> piece_texts(const BidiLayout& layout) {
  std::vector<std::vector<std::string>> rows;
  for (const BidiRow& row : layout.rows) {
    auto& texts = rows.emplace_back();
    for (const BidiPiece& piece : row.pieces) texts.push_back(piece.galley->text);
  }
  return rows;
}

// Covers order, mirroring and line breaks by text alone; positions have their own test below.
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
  // The expected pieces are listed from left to right as displayed. In "(abc)." read right to
  // left, the closing run ")." is reversed and mirrored into ".(" and lands leftmost. Width 1
  // forces a break wherever one is allowed, yet "hello world" stays on one row in a right-to-left
  // paragraph, because its space reads against the base direction. Spaces never appear as pieces:
  // they separate them or vanish at a row's ends.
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

// Spaces show up only as gaps: a piece starts at the end of the one before it plus the width of
// the spaces between them.
TEST_F(BidiLayoutTest, PiecesSitSideBySideWithSpacesBetweenThem) {
  const float space = space_width();
  // With a space of no width, the gaps checked below would prove nothing.
  ASSERT_GT(space, 1);
  struct Case {
    const char* name;
    std::string text;
    bool base_rtl;
    std::vector<float> xs;
    float width;
  };
  // The digits are neighbours without a space, so the second starts exactly where the first ends.
  // Spaces alone give one row with no pieces and zero width, so `xs` is empty.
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
    // Fatal, because the next line takes rows[0]; the piece count is checked the same way before
    // the loop indexes into it.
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
    // The last row is the empty one in all three texts: the sole row of "" and "  ", and the
    // second row of "ab\n".
    const BidiRow& last = layout.rows.back();
    EXPECT_TRUE(last.pieces.empty());
    EXPECT_FLOAT_EQ(last.width, 0);
    // A row without pieces still takes the base height plus the 2 added to every row, so blank
    // lines keep their place.
    EXPECT_FLOAT_EQ(last.height, base + 2);
  }
  const std::string mixed = "Latin \u0645\u0631\u062D\u0628\u0627\nsecond line";
  const BidiLayout layout = layout_bidi_text(engine_, mixed, true, font_, kInfinity);
  ASSERT_EQ(layout.rows.size(), 2u);
  float height = 0;
  float width = 0;
  for (const BidiRow& row : layout.rows) {
    // Starting from the base height mirrors the rule that small pieces cannot make a row lower
    // than an empty one.
    float tallest = base;
    for (const BidiPiece& piece : row.pieces) tallest = std::max(tallest, piece.galley->height);
    EXPECT_FLOAT_EQ(row.height, tallest + 2);
    // Heights add up from row to row, while the layout's width is that of its widest row.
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
  // Equality counts as fitting, so a label given precisely its own measured width stays on one
  // row.
  EXPECT_EQ(layout_bidi_text(engine_, "ab cd", false, font_, whole).rows.size(), 1u);
  // The extra "c" shows the greedy filling: once "cd" has moved to the second row, "c" joins it
  // there instead of starting a third.
  const BidiLayout broken = layout_bidi_text(engine_, "ab cd c", false, font_, whole - 0.01f);
  ASSERT_EQ(piece_texts(broken), (std::vector<std::vector<std::string>>{{"ab"}, {"cd", "c"}}));
  EXPECT_FLOAT_EQ(broken.rows[0].width, ab);  // the space it broke at is dropped
  // The second row starts at its left edge, so the dropped space leaves no indent behind.
  EXPECT_FLOAT_EQ(broken.rows[1].pieces[0].x, 0);

  const BidiLayout wide = layout_bidi_text(engine_, "verylongword", false, font_, 5);
  ASSERT_EQ(wide.rows.size(), 1u);
  EXPECT_FLOAT_EQ(wide.width, width_of("verylongword"));
  EXPECT_GT(wide.width, 5);
}

// Characters come back in typed order, without the reordering or joining that a whole line would
// get.
TEST_F(BidiLayoutTest, CharGalleysLayEachCharacterOutAlone) {
  const auto galleys = char_galleys("a\u0661\u0645", engine_, font_, kPlaceholderColor);
  ASSERT_EQ(galleys.size(), 3u);
  EXPECT_EQ(galleys[0]->text, "a");
  EXPECT_EQ(galleys[1]->text, "\u0661");
  EXPECT_EQ(galleys[2]->text, "\u0645");
  EXPECT_TRUE(char_galleys("", engine_, font_, kPlaceholderColor).empty());
  // Ill-formed bytes come out as one replacement character.
  const auto repaired = char_galleys("a\xFF", engine_, font_, kPlaceholderColor);
  // The byte 0xFF never occurs in valid UTF-8, so it must turn into a character of its own beside
  // the intact "a".
  ASSERT_EQ(repaired.size(), 2u);
  EXPECT_EQ(repaired[1]->text, "\uFFFD");
}

// What a layout shows: each row's size and its pieces' texts and places.
struct Shown {
  // For each row, the text and x of its pieces in display order.
  std::vector<std::vector<std::pair<std::string, float>>> pieces;
  // Width first, then height, one pair for each row.
  std::vector<std::pair<float, float>> row_sizes;
  // Compares floats exactly: a kept layout must equal the fresh one to the last bit, not merely
  // come close.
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

// Follows kept layouts through their life: one for each distinct input, found again in the next
// frame, laid out anew for another language, dropped after long disuse or a change of fonts.
TEST_F(BidiLayoutTest, KeptLayoutsAreTheFreshOnesForEachInputAndLastAsLongAsTheyAreUsed) {
  const std::string mixed = "Qorvel Studio 2.4.1 \u062A\u062D\u062F\u064A\u062B (beta)";
  struct Input {
    std::string text;
    bool base_rtl;
    float max_width;
    FontId font;
  };
  // The next three inputs each change one property of the first, so a cache that ignored
  // direction, width or font size would return the wrong layout for one of them.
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
    // The address is kept across frames to recognise the same entry later, not to read through it.
    kept.push_back(&layout);
  }
  engine_.end_frame();
  // Five entries, not six: wrapping at 60 also relies on the unwrapped layout, which the first
  // input has already kept. The fresh layouts made for comparison add nothing.
  EXPECT_EQ(engine_.cached_layouts(), std::size(inputs));

  // The next frame finds each one again without shaping anything.
  const auto shaped = engine_.counters().runs_shaped;
  engine_.begin_frame();
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    const Input& in = inputs[i];
    // The same address means the entry itself was found, not an equal copy built again.
    EXPECT_EQ(&cached_bidi_layout(engine_, in.text, in.base_rtl, in.font, in.max_width), kept[i]) << i;
  }
  EXPECT_EQ(engine_.counters().runs_shaped, shaped);
  engine_.end_frame();

  // Another language shapes anew; a layout unused for 120 frames goes.
  engine_.set_language("ar");
  engine_.begin_frame();
  EXPECT_NE(&cached_bidi_layout(engine_, mixed, true, font_, kInfinity), kept[0]);
  engine_.end_frame();
  // The layouts made for the earlier language are still there, since changing the language does
  // not drop them at once; the new one comes on top.
  EXPECT_EQ(engine_.cached_layouts(), std::size(inputs) + 1);
  for (int frame = 0; frame < 120; ++frame) {
    engine_.begin_frame();
    // Asking for this one text in every frame keeps its layout in use while the others go unused
    // for the full 120 frames.
    cached_bidi_layout(engine_, "plain", false, font_, kInfinity);
    engine_.end_frame();
  }
  EXPECT_EQ(engine_.cached_layouts(), 1u);

  // New fonts drop what is kept when the frame that installed them ends.
  engine_.begin_frame();
  install_fonts(engine_, std::nullopt);
  // Still 1 in the middle of the frame, because layouts handed out during a frame have to stay
  // valid until it ends.
  EXPECT_EQ(engine_.cached_layouts(), 1u);
  engine_.end_frame();
  EXPECT_EQ(engine_.cached_layouts(), 0u);
}


// A label resized every frame: wherever its fresh layout is the unwrapped
// one, the kept unwrapped layout answers, and nothing new is laid out or
// kept; where the text wraps, the answer is the fresh layout at that width.
TEST_F(BidiLayoutTest, TextThatFitsAnswersEveryWidthFromOneKeptLayout) {
  struct Case {
    const char* name;
    std::string text;
    bool base_rtl;
  };
  // The texts cover both base directions, several paragraphs and a single word that has nowhere to
  // wrap.
  const Case cases[] = {
      {"Latin label", "Update all", false},
      {"Arabic label with Latin in brackets", "\u062A\u062D\u062F\u064A\u062B \u0627\u0644\u0643\u0644 (beta)", true},
      {"Latin words in a right-to-left paragraph", "Qorvel Studio 2.4.1", true},
      {"paragraphs", "first line\nsecond, longer line", false},
      // Wrapping counts the leading spaces that the row drops, so at the
      // row's own width the text wraps.
      {"leading spaces", "   ab cd", false},
      {"one word", "word", true},
  };
  for (const Case& c : cases) {
    engine_.begin_frame();
    // This reference is read in hundreds of later frames. It stays valid because widths that fit
    // keep asking for the same layout, and the run of wrapping widths is short.
    const BidiLayout& natural = cached_bidi_layout(engine_, c.text, c.base_rtl, font_, kInfinity);
    engine_.end_frame();
    // Extreme values come first. NaN makes every ordered comparison false, so it shows whether the
    // cached and the fresh path still agree on what fits.
    std::vector<float> widths = {kInfinity, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::max()};
    // Quarter steps from 3 below the natural width to 200 above it give about 812 widths, dense
    // enough to hit the exact point where wrapping starts.
    for (float w = natural.width - 3; w < natural.width + 200; w += 0.25f) widths.push_back(w);
    const auto shaped = engine_.counters().runs_shaped;
    const auto kept = engine_.counters().layouts_kept;
    std::size_t wrapped = 0;
    for (const float width : widths) {
      engine_.begin_frame();
      // The fresh layout sets the expectation at each width. It must shape nothing either, since
      // its runs were already shaped for the natural layout; the counter check after the loop
      // relies on that.
      const Shown fresh = shown(layout_bidi_text(engine_, c.text, c.base_rtl, font_, width));
      const BidiLayout& layout = cached_bidi_layout(engine_, c.text, c.base_rtl, font_, width);
      EXPECT_EQ(shown(layout), fresh) << c.name << " at " << width;
      if (fresh == shown(natural)) {
        // Comparing addresses shows that the unwrapped layout itself answered, so no equal second
        // copy was kept for this width.
        EXPECT_EQ(&layout, &natural) << c.name << " at " << width;
      } else {
        ++wrapped;
      }
      engine_.end_frame();
    }
    EXPECT_EQ(engine_.counters().runs_shaped, shaped) << c.name;
    // Each wrapping width may keep one layout and each fitting width none, so the growth must
    // match the count exactly.
    EXPECT_EQ(engine_.counters().layouts_kept - kept, wrapped) << c.name;
    EXPECT_LT(wrapped, widths.size() / 4) << c.name;  // only the widths below what it needs
  }
}

// The counterpart of the test above: here no width is enough, so each one needs a layout of its
// own.
TEST_F(BidiLayoutTest, TextWiderThanTheWidthIsWrappedAgainAtEachWidth) {
  const std::string text =
      "Qorvel Studio \u062A\u062D\u062F\u064A\u062B \u0627\u0644\u0643\u0644 is ready (beta) to install now";
  std::vector<const BidiLayout*> first;
  // The first pass fills the cache and records addresses, the second must find the same ones.
  for (const bool again : {false, true}) {
    const auto kept = engine_.counters().layouts_kept;
    engine_.begin_frame();
    // Sixteen widths, 40 to 190, so the first pass keeps 16 wrapped layouts and the unwrapped one,
    // 17 in all.
    for (float width = 40; width < 200; width += 10) {
      const BidiLayout& layout = cached_bidi_layout(engine_, text, true, font_, width);
      EXPECT_EQ(shown(layout), shown(layout_bidi_text(engine_, text, true, font_, width))) << width;
      EXPECT_GT(layout.rows.size(), 1u) << width;
      if (again) {
        // Turns the width back into its position in the first pass: 70 gives (70 - 40) / 10 = 3.
        EXPECT_EQ(&layout, first[static_cast<std::size_t>((width - 40) / 10)]) << width;
      } else {
        first.push_back(&layout);
      }
    }
    engine_.end_frame();
    // The first pass keeps the unwrapped layout and one a width; the second
    // finds them all.
    EXPECT_EQ(engine_.counters().layouts_kept - kept, again ? 0u : first.size() + 1);
  }
}

using qo::testing::heap_in_use;

// Lets one frame overfill the caches far beyond their bounds, then checks the engine's own byte
// counts and the real heap before and after the frame ends.
TEST_F(BidiLayoutTest, CachesComeBackWithinTheirByteBoundsWhenAFrameOfManyLinesEnds) {
  constexpr int kLines = 100'000;
  // 4 << 20 is 4 MiB for shaped runs and the same for layouts, 8 MiB together.
  const CacheBounds bounds{.run_bytes = 4 << 20, .layout_bytes = 4 << 20};
  engine_.set_cache_bounds(bounds);
  // Even numbers give Latin lines and odd ones Arabic. The number makes every text different, so
  // no two lines share a layout.
  const auto line = [](int i) {
    return i % 2 == 0 ? fmt::format("Line {}", i) : fmt::format("\u0633\u0637\u0631 {}", i);
  };
  // The glyphs and pages they all use exist before the heap is first read.
  engine_.begin_frame();
  // The base direction follows the same even and odd split as the text. Later look-ups must repeat
  // it, or they would ask for another layout.
  for (int i = 0; i < 10; ++i) cached_bidi_layout(engine_, line(i), i % 2 != 0, font_, kInfinity);
  engine_.end_frame();
  const std::size_t heap_before = heap_in_use();

  engine_.begin_frame();
  const BidiLayout* first = nullptr;
  for (int i = 10; i < kLines; ++i) {
    const BidiLayout& layout = cached_bidi_layout(engine_, line(i), i % 2 != 0, font_, kInfinity);
    if (first == nullptr) first = &layout;
  }
  // Nothing the frame used goes before it ends: its first line is still
  // kept, at the same place.
  EXPECT_EQ(engine_.cached_layouts(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(&cached_bidi_layout(engine_, line(10), false, font_, kInfinity), first);
  const std::size_t accounted = engine_.cached_run_bytes() + engine_.cached_layout_bytes();
  const std::size_t heap_full = heap_in_use();
  // Makes sure the frame really overshoots both bounds together; otherwise the checks after
  // end_frame would pass without anything being evicted.
  EXPECT_GT(accounted, bounds.run_bytes + bounds.layout_bytes);
  // The estimate is not below what the entries really take.
  EXPECT_LE(heap_full - heap_before, accounted) << "heap grew " << heap_full - heap_before;
  // Eviction happens here. Layout references taken during the frame, `first` included, must not be
  // used after it.
  engine_.end_frame();

  EXPECT_LE(engine_.cached_run_bytes(), bounds.run_bytes);
  EXPECT_LE(engine_.cached_layout_bytes(), bounds.layout_bytes);
  EXPECT_GT(engine_.cached_layouts(), 1000u);  // the bound is used, not emptied
  // The caches within their bounds, and 1 MiB for anything else.
  const std::size_t heap_after = heap_in_use();
  // Checks the real heap as well as the engine's own figures, so entries that were dropped from
  // the count but not freed would show up.
  EXPECT_LE(heap_after, heap_before + bounds.run_bytes + bounds.layout_bytes + (std::size_t{1} << 20))
      << "heap grew " << heap_after - heap_before;
  // The most recently used lines are the ones kept.
  const auto kept = engine_.counters().layouts_kept;
  engine_.begin_frame();
  cached_bidi_layout(engine_, line(kLines - 1), true, font_, kInfinity);
  engine_.end_frame();
  EXPECT_EQ(engine_.counters().layouts_kept, kept);
}

}  // namespace
}  // namespace qo::ui
