/*
 * Draws a single `elided_label` in a fixed row and checks how it is cut, what its tooltip shows
 * and whether it acts as a link. `draw_label` only stores what to draw. The frames that follow run
 * it and leave the label's response in `last_`, which `hover` uses to find where to point. Widths
 * are compared with text measured by the same engine, and tooltips with a reference that
 * `show_tooltip` draws for the same text.
 */
#include "ui/shell/elided_label.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "ui/i18n/tests/interface_language.h"
#include "ui/shell/tests/shell_frames.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/tests/recording_browser.h"

namespace qo::ui {
namespace {

using testing::Pointer;
using testing::Quad;

// As a maximum width, infinity means that no text is too long, so nothing is cut.
constexpr float kUnlimited = std::numeric_limits<float>::infinity();
constexpr Color32 kInk = Color32::from_rgba(0x336699FF);
// Has to be the font the label is drawn in, because the expected widths are measured with it.
const FontId kLabelFont{13, "mono"};

// "الإصدار الجديد متاح الآن 2048": Arabic words and a number after them.
constexpr std::string_view kArabicWords[] = {"\u0627\u0644\u0625\u0635\u062F\u0627\u0631",
                                             "\u0627\u0644\u062C\u062F\u064A\u062F", "\u0645\u062A\u0627\u062D",
                                             "\u0627\u0644\u0622\u0646"};
// Stored in reading order, so the first word stands furthest right on the screen and the number
// furthest left.
const std::string kArabic = std::string(kArabicWords[0]) + " " + std::string(kArabicWords[1]) + " " +
                            std::string(kArabicWords[2]) + " " + std::string(kArabicWords[3]) + " 2048";

class ElidedLabelTest : public ::testing::Test {
 protected:
  // The label alone in a row from (100, 100), `area` wide.
  void draw_label(std::string text, std::optional<std::string> link, float max_width, float area = 600) {
    // Text and link are copied into the callback, which outlives this call. The view passed to
    // `elided_label` points into that copy and stays valid while the callback is set.
    draw_ = [=, this](UiContext& context) {
      Ui row(context, {{100, 100}, {100 + area, 140}}, LayoutDirection::LeftToRight, "status", CrossAlign::Center);
      last_ = elided_label(row, text, kInk, link ? std::optional<std::string_view>(*link) : std::nullopt, max_width);
    };
  }
  // The label's glyphs in the last frame, left to right.
  std::vector<Quad> label_glyphs() const {
    std::vector<Quad> quads = testing::glyph_quads(frames_.draw_list());
    // Sorted by left edge, because the order of drawing need not follow the screen. After this,
    // `front()` is the leftmost glyph and `back()` the rightmost.
    std::sort(quads.begin(), quads.end(), [](const Quad& a, const Quad& b) { return a.min.x < b.min.x; });
    return quads;
  }
  // The glyphs of the tooltip `show_tooltip` gives `text`.
  std::vector<std::pair<float, float>> reference_tooltip(std::string text, bool rtl) {
    // Borrows the same frames: it swaps the callback, draws the reference and puts the label's
    // callback back, so the test can go on with its label.
    auto before = draw_;
    draw_ = [=](UiContext& context) {
      Ui row(context, {{100, 100}, {700, 140}}, LayoutDirection::LeftToRight, "tip");
      show_tooltip(row, text, rtl);
    };
    // (110, 120) lies inside the row, which spans 100 to 700 and 100 to 140. The second frame lets
    // the tooltip appear once the row is known to be hovered.
    frames_.frame({{110, 120}, false});
    frames_.frame({{110, 120}, false});
    // Sizes and not positions, since the two tooltips open at different places.
    const auto sizes = testing::quad_sizes(testing::tooltip_glyphs());
    draw_ = before;
    return sizes;
  }
  void hover() {
    // The first frame keeps the pointer away and only lays the label out, so that `last_` holds
    // the new rectangle. Without it the pointer would go to where the previous label stood.
    frames_.frame({{-100, -100}, false});
    frames_.frame({{last_.rect.center().x, last_.rect.center().y}, false});
    frames_.frame({{last_.rect.center().x, last_.rect.center().y}, false});
  }
  float width_of(std::string_view text) { return frames_.frames().engine().measure(text, kLabelFont); }

  // Empty until a test calls `draw_label`. A frame run before that would throw
  // `std::bad_function_call`.
  std::function<void(UiContext&)> draw_;
  testing::KeyedFrames frames_{[this](UiContext& context) { draw_(context); }};
  Response last_;
};

// Latin and Arabic text are cut in different ways, so each is tried with room to spare.
TEST_F(ElidedLabelTest, AFittingTextIsWholeWithNoTooltipOnBothPaths) {
  const struct {
    const char* name;
    const char* language;
    std::string text;
  } cases[] = {
      {"plain", "en", "Last check 08:00"},
      {"arabic", "ar", kArabic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::InterfaceLanguage language(c.language);
    draw_label(c.text, std::nullopt, 400);
    frames_.frame();
    hover();
    const auto logged = frames_.widget(c.text, WidgetKind::Label);
    ASSERT_TRUE(logged);
    EXPECT_NEAR(logged->rect.width(), width_of(c.text), 1.0F);
    // Shows that the pointer did reach the label, so the missing tooltip below is a decision and
    // not a miss.
    EXPECT_TRUE(last_.hovered);
    EXPECT_TRUE(testing::tooltip_glyphs().empty());
  }
}

TEST_F(ElidedLabelTest, ALongTextEndsInAnEllipsisAndShowsItselfWholeWhenHovered) {
  std::string text;
  while (text.size() < 100) text += "abcdefghij";
  // The text is 100 characters long and gets room for 60 units, so most of it has to go.
  draw_label(text, std::nullopt, 60);
  hover();
  EXPECT_LE(last_.rect.width(), 60.0F);
  // An upper limit alone would also accept a label cut to its ellipsis. Filling more than 40 of
  // the 60 units shows that the room is used.
  EXPECT_GT(last_.rect.width(), 40.0F) << "as many characters as fit";
  const std::vector<Quad> glyphs = label_glyphs();
  ASSERT_GE(glyphs.size(), 2U);
  EXPECT_LT(glyphs.size(), 20U);
  // The last glyph is the ellipsis: the label cut to nothing shows it alone.
  const Quad end = glyphs.back();
  // Kept before the reference is drawn, because that runs frames of its own and replaces the
  // tooltip on the screen.
  const auto tooltip = testing::quad_sizes(testing::tooltip_glyphs());
  EXPECT_EQ(tooltip, reference_tooltip(text, false));
  // One glyph for each of the 100 characters, so the tooltip is neither cut nor given an ellipsis.
  EXPECT_EQ(tooltip.size(), 100U);

  // No room at all still leaves the ellipsis. Its size is compared with the last glyph of the cut
  // label to prove that the label ended in one.
  draw_label(text, std::nullopt, 0);
  hover();
  const std::vector<Quad> alone = label_glyphs();
  ASSERT_EQ(alone.size(), 1U);
  EXPECT_FLOAT_EQ(alone[0].max.x - alone[0].min.x, end.max.x - end.min.x);
  EXPECT_FLOAT_EQ(alone[0].max.y - alone[0].min.y, end.max.y - end.min.y);
  EXPECT_EQ(testing::quad_sizes(testing::tooltip_glyphs()), reference_tooltip(text, false));
}

TEST_F(ElidedLabelTest, ArabicLosesWholeRunsFromTheLeft) {
  const test::InterfaceLanguage arabic("ar");
  const float ellipsis = width_of("\u2026");
  const float space = width_of(" ");
  // The first three words keep their places; "الآن", the number and the
  // spaces before them go.
  const float kept = width_of(kArabicWords[0]) + width_of(kArabicWords[1]) + width_of(kArabicWords[2]) + 2 * space;
  // A cut falls between words and the space before it goes too. Half a space beyond three words
  // and the ellipsis still gives exactly those three words. Room for one word and the ellipsis
  // gives that word, and no room gives the ellipsis alone.
  const struct {
    float room;
    float width;
  } cases[] = {
      {kept + ellipsis + space / 2, kept + ellipsis},
      {width_of(kArabicWords[0]) + ellipsis + 0.5F, width_of(kArabicWords[0]) + ellipsis},
      {0, ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    draw_label(kArabic, std::nullopt, c.room);
    hover();
    EXPECT_NEAR(last_.rect.width(), c.width, 0.5F);
    const std::vector<Quad> glyphs = label_glyphs();
    ASSERT_FALSE(glyphs.empty());
    // The ellipsis stands at the left edge, where the text's end was.
    EXPECT_NEAR(glyphs.front().min.x, last_.rect.min.x, 2.0F);
    // The tooltip holds the whole text, laid out from right to left as the reference is.
    EXPECT_EQ(testing::quad_sizes(testing::tooltip_glyphs()), reference_tooltip(kArabic, true));
  }
}

TEST_F(ElidedLabelTest, ALinkIsNeverCutWithUnlimitedRoomAndCarriesItsAddress) {
  const testing::RecordingBrowser browser;
  const std::string label = "Discord";
  const std::string address = "https://discord.example/qorvel";
  draw_label(label, address, kUnlimited);
  hover();
  const auto link = frames_.widget(label, WidgetKind::Link);
  ASSERT_TRUE(link);
  // A link draws a space and an arrow after its label, which count towards its width although the
  // widget is found by the label alone.
  EXPECT_NEAR(link->rect.width(), width_of(label + " \u2197"), 1.0F);
  // For a link the tooltip is the address, even though the label was not cut.
  EXPECT_EQ(testing::quad_sizes(testing::tooltip_glyphs()), reference_tooltip(address, false));
  frames_.click(testing::centre_of(link->rect));
  EXPECT_EQ(browser.recorded(1), "call 1\narg " + address + "\n");
}

TEST_F(ElidedLabelTest, AnAddressTheWindowRefusesIsPlainTextThatOpensNothing) {
  const testing::RecordingBrowser browser;
  // None of these is a web address: a local file, something shaped like a command-line option, and
  // a script.
  for (const char* refused : {"file:///etc/passwd", "-x", "javascript:alert(1)"}) {
    SCOPED_TRACE(refused);
    draw_label("Website", std::string(refused), kUnlimited);
    hover();
    EXPECT_FALSE(frames_.widget("Website", WidgetKind::Link));
    const auto label = frames_.widget("Website", WidgetKind::Label);
    ASSERT_TRUE(label);
    EXPECT_NEAR(label->rect.width(), width_of("Website"), 1.0F) << "no arrow";
    EXPECT_TRUE(testing::tooltip_glyphs().empty());
    // Clicks where the link would have been. The check at the end of the test shows whether this
    // opened anything.
    frames_.click(testing::centre_of(label->rect));
  }
  // Only the good address after them reaches the browser.
  draw_label("Website", std::string("https://example.org/news"), kUnlimited);
  // `draw_label` only stores the callback, so a frame has to run before the label's rectangle can
  // be looked up.
  frames_.frame();
  frames_.click(testing::centre_of(frames_.rect_of("Website")));
  // The good address is call 1, so the three clicks before it recorded none.
  EXPECT_EQ(browser.recorded(1), "call 1\narg https://example.org/news\n");
}

}  // namespace
}  // namespace qo::ui
