/*
 * Checks the bidi labels, buttons and paint functions by drawing frames and reading what came out:
 * the returned rectangles, the glyph quads and vertex colours of the draw list, and the widget
 * log. Widgets are drawn inside the callback given to the fixture's frames, and their responses
 * are copied out to be examined after the frame. Most expected sizes and places come from
 * `layout_bidi_text` run on the same engine with the same font, so they follow the font's metrics
 * instead of fixed numbers.
 */
#include "ui/widgets/bidi_widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::Pointer;
using testing::WidgetFrames;

// As a wrap width it leaves a text unwrapped: rows then end only at line feeds.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Given as a button's minimum size, it has to count as no minimum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Five Arabic letters as escapes, which stand in typed order however an editor displays
// right-to-left text.
const std::string kArabicWord = "\u0645\u0631\u062D\u0628\u0627";

ImVec2 center_of(const Rect& r) { return ImVec2(r.center().x, r.center().y); }

class BidiWidgetsTest : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so kept layouts, counters and log records do
  // not carry over from one test to another.
  WidgetFrames frames_;
  const FontId font_{14, std::string(kProportionalFamily)};
};

TEST_F(BidiWidgetsTest, LabelInAnAreaNarrowerThanTenPointsWrapsAtTen) {
  const FontId small{8, std::string(kProportionalFamily)};
  // Two words that fit side by side in 10 points but not in 6.
  const float together = frames_.engine().measure("i i", small);
  // These bounds give the test its force: were the words 6 wide or less, they would fit in one row
  // at both widths, and a label that ignored the minimum of ten would pass too.
  ASSERT_GT(together, 6);
  ASSERT_LE(together, 10);
  const BidiLayout at_ten = layout_bidi_text(frames_.engine(), "i i", false, small, 10);
  ASSERT_EQ(at_ten.rows.size(), 1u);
  ASSERT_EQ(layout_bidi_text(frames_.engine(), "i i", false, small, 6).rows.size(), 2u);
  // All three widths are below ten and must give the layout made at ten. At 6, wrapping at the
  // area's own width would give the two rows asserted above.
  for (const float area_width : {0.0f, 6.0f, 9.9f}) {
    SCOPED_TRACE(area_width);
    Response label;
    frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, {{100, 100}, {100 + area_width, 400}}, LayoutDirection::LeftToRight);
      label = show_bidi_label(ui, "i i", false, small, LabelTone::Normal, BidiAlign::Left);
    });
    // The label is as wide as its text, so in the areas of 0 and 6 it is wider than the area. It
    // then extends to the right, its left edge staying at 100.
    EXPECT_FLOAT_EQ(label.rect.width(), at_ten.width);
    EXPECT_FLOAT_EQ(label.rect.height(), at_ten.height);
    EXPECT_FLOAT_EQ(label.rect.min.x, 100);
  }
}

TEST_F(BidiWidgetsTest, LabelSizeFollowsItsAlignment) {
  const float area = 200;
  const BidiLayout word = layout_bidi_text(frames_.engine(), "abc", false, font_, area);
  const BidiLayout empty = layout_bidi_text(frames_.engine(), "", false, font_, area);
  // One word has no place to break, so its layout stays wider than the 30 points it was given. The
  // last case needs that to show that the label, unlike the layout, is cut to 30.
  const BidiLayout wide = layout_bidi_text(frames_.engine(), "verylongword", false, font_, 30);
  ASSERT_GT(wide.width, 30);
  struct Case {
    const char* name;
    std::string text;
    BidiAlign align;
    float area_width;
    Vec2 size;
  };
  // Only the centred labels take the full width they are centred in. The others take the text's
  // width, which is 0 for an empty text, and every height is that of the layout.
  const Case cases[] = {
      {"left", "abc", BidiAlign::Left, area, {word.width, word.height}},
      {"right", "abc", BidiAlign::Right, area, {word.width, word.height}},
      {"centre takes the wrap width", "abc", BidiAlign::Center, area, {area, word.height}},
      {"empty", "", BidiAlign::Left, area, {0, empty.height}},
      {"empty, centred", "", BidiAlign::Center, area, {area, empty.height}},
      {"an over-wide word is cut to the wrap width", "verylongword", BidiAlign::Left, 30, {30, wide.height}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response label;
    frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, {{50, 50}, {50 + c.area_width, 500}}, LayoutDirection::LeftToRight);
      label = show_bidi_label(ui, c.text, false, font_, LabelTone::Normal, c.align);
    });
    EXPECT_FLOAT_EQ(label.rect.width(), c.size.x);
    EXPECT_FLOAT_EQ(label.rect.height(), c.size.y);
  }
}

// A resized centred label keeps the one layout it fits in: the label takes
// the area's width and its rows are centred in it when painted.
TEST_F(BidiWidgetsTest, CentredLabelResizedStaysCentredOnOneKeptLayout) {
  const std::string text = kArabicWord + " (beta)";
  // The unwrapped width is where the loop below starts, so the text fits in one row at every step.
  const BidiLayout layout = layout_bidi_text(frames_.engine(), text, true, font_, kInfinity);
  ASSERT_EQ(layout.rows.size(), 1u);
  // Glyphs are painted row by row, piece by piece, so this one belongs to the first quad of the
  // list.
  const PlacedGlyph& first = layout.rows[0].pieces[0].galley->glyphs[0];
  std::uint64_t kept = 0;
  // Widens the area in steps of 7.5 points, as dragging a window's edge would.
  for (float area = layout.width; area < layout.width + 120; area += 7.5f) {
    SCOPED_TRACE(area);
    Response label;
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, {{50, 50}, {50 + area, 500}}, LayoutDirection::RightToLeft);
      label = show_bidi_label(ui, text, true, font_, LabelTone::Normal, BidiAlign::Center);
    });
    // The first frame sets the count, with 0 meaning not read yet. A label that laid its text out
    // anew for each width would raise the count on a later step.
    if (kept == 0) kept = frames_.engine().counters().layouts_kept;
    EXPECT_EQ(frames_.engine().counters().layouts_kept, kept);
    EXPECT_FLOAT_EQ(label.rect.width(), area);
    const auto quads = testing::glyph_quads(list);
    ASSERT_FALSE(quads.empty());
    // The row starts half the spare width in from the area's left edge at 50. In an area 30 wider
    // than the text that is 15 in, at 65, plus the glyph's own offset.
    EXPECT_NEAR(quads[0].min.x, 50 + area / 2 - layout.width / 2 + first.x, 0.5f);
  }
}

TEST_F(BidiWidgetsTest, LabelPaintsInItsToneColour) {
  const Visuals& visuals = frames_.style().visuals;
  struct Case {
    LabelTone tone;
    Color32 colour;
  };
  // The normal tone takes the style's override colour when there is one, and else the text colour
  // of noninteractive widgets.
  const Case cases[] = {
      {LabelTone::Normal, visuals.override_text_color.value_or(visuals.widgets.noninteractive.fg_stroke.color)},
      {LabelTone::Strong, visuals.widgets.active.fg_stroke.color},
      {LabelTone::Weak, visuals.weak_text_color},
  };
  // If the normal colour equalled another tone's, a label that ignored its tone could pass that
  // case.
  ASSERT_NE(to_straight_u32(cases[0].colour), to_straight_u32(cases[1].colour));
  ASSERT_NE(to_straight_u32(cases[0].colour), to_straight_u32(cases[2].colour));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tone));
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, {{50, 50}, {400, 500}}, LayoutDirection::LeftToRight);
      show_bidi_label(ui, "Tone", false, font_, c.tone, BidiAlign::Left);
    });
    const auto quads = testing::glyph_quads(list);
    // One quad for each of the four letters, so the loop below looks at every glyph and cannot
    // pass on an empty list.
    ASSERT_EQ(quads.size(), 4u);
    for (const auto& q : quads) EXPECT_EQ(q.colour, to_straight_u32(c.colour));
  }
}

TEST_F(BidiWidgetsTest, LayoutRowsArePaintedAgainstTheirAlignedEdge) {
  const Rect rect{{100, 40}, {300, 400}};
  // Two rows of different text, so that each row's own width decides its place, not the width of
  // the whole layout.
  const BidiLayout layout = layout_bidi_text(frames_.engine(), "ab\nlonger row", false, font_, kInfinity);
  ASSERT_EQ(layout.rows.size(), 2u);
  const float ppp_tolerance = 0.5f;  // glyphs snap to whole pixels
  struct Case {
    BidiAlign align;
    std::vector<float> lefts;  // of each row
  };
  // In the area from 100 to 300, a row 40 wide would start at 100, 180 or 260. The last case is a
  // value outside the enumeration's names, which is painted as if aligned right.
  const Case cases[] = {
      {BidiAlign::Left, {100, 100}},
      {BidiAlign::Center, {200 - layout.rows[0].width / 2, 200 - layout.rows[1].width / 2}},
      {BidiAlign::Right, {300 - layout.rows[0].width, 300 - layout.rows[1].width}},
      {static_cast<BidiAlign>(7), {300 - layout.rows[0].width, 300 - layout.rows[1].width}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, rect, LayoutDirection::LeftToRight);
      paint_bidi_layout(layout, ui.painter(), rect, c.align, kWhite);
    });
    const auto quads = testing::glyph_quads(list);
    // `y` is the top of the current row and `q` the next quad; both advance in painting order, so
    // each glyph is compared with its own quad.
    float y = rect.min.y;
    std::size_t q = 0;
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
      const BidiRow& row = layout.rows[r];
      for (const BidiPiece& piece : row.pieces) {
        // Two points of a row's height are left out of the centring and stay below the text. A
        // piece 16 high in a row of 22 starts (22 - 2 - 16) / 2 = 2 below the row's top.
        const float top = y + (row.height - 2 - piece.galley->height) / 2;
        for (const PlacedGlyph& g : piece.galley->glyphs) {
          // Stops the test before it reads past the end when too few glyphs were painted; the
          // count after the loops catches too many.
          ASSERT_LT(q, quads.size());
          EXPECT_NEAR(quads[q].min.x, c.lefts[r] + piece.x + g.x, ppp_tolerance) << "row " << r;
          EXPECT_NEAR(quads[q].min.y, top + g.y, ppp_tolerance) << "row " << r;
          ++q;
        }
      }
      y += row.height;
    }
    EXPECT_EQ(q, quads.size());
  }
}

TEST_F(BidiWidgetsTest, NothingIsPaintedAtOpacityZero) {
  const BidiLayout layout = layout_bidi_text(frames_.engine(), "abc", false, font_, kInfinity);
  const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, {{0, 0}, {300, 300}}, LayoutDirection::LeftToRight);
    // Both ways of painting share one frame, so a glyph from either of them fails the test.
    paint_bidi_layout(layout, ui.painter().multiplied_opacity(0), {{0, 0}, {300, 300}}, BidiAlign::Left, kWhite);
    paint_bidi_text_centered(ui.painter().multiplied_opacity(0), "abc", false, font_, kWhite, {150, 150});
  });
  EXPECT_TRUE(testing::glyph_quads(list).empty());
}

TEST_F(BidiWidgetsTest, CentredTextIsCentredOnItsPoint) {
  // Laid out with the same text, direction and font as the painted one, so its measures can stand
  // for those of the painted text.
  const BidiLayout layout = layout_bidi_text(frames_.engine(), "(abc)", true, font_, kInfinity);
  const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, {{0, 0}, {400, 400}}, LayoutDirection::LeftToRight);
    paint_bidi_text_centered(ui.painter(), "(abc)", true, font_, kWhite, {200, 100});
  });
  const auto quads = testing::glyph_quads(list);
  // The brackets are glyphs too: five characters, five quads.
  ASSERT_EQ(quads.size(), 5u);
  const PlacedGlyph& first = layout.rows[0].pieces[0].galley->glyphs[0];
  EXPECT_NEAR(quads[0].min.x, 200 - layout.width / 2 + first.x, 0.5f);
  // The layout's top lies half its height above the point, and the glyph is placed inside the
  // first row as in the test of aligned rows, two points of the row's height staying below.
  EXPECT_NEAR(
      quads[0].min.y,
      100 - layout.height / 2 + (layout.rows[0].height - 2 - layout.rows[0].pieces[0].galley->height) / 2 + first.y,
      0.5f);
}

TEST_F(BidiWidgetsTest, ButtonTakesItsPaddingRaisedToTheMinimums) {
  const Style& style = frames_.style();
  // Buttons are set in the style's own button font, not in the fixture's, so the expected sizes
  // have to be measured with it.
  const FontId button_font = style.text_styles.at(TextStyle::Button);
  const Vec2 pad = style.spacing.button_padding;
  const float interact = style.spacing.interact_size.y;
  const float empty_height = layout_bidi_text(frames_.engine(), "", false, button_font, kInfinity).height;
  const BidiLayout ok = layout_bidi_text(frames_.engine(), "OK", false, button_font, kInfinity);
  ASSERT_LT(2 * pad.y + empty_height, interact);  // the interaction height is what raises it
  struct Case {
    const char* name;
    std::string text;
    float min_width;
    float min_height;
    Vec2 size;
  };
  // A minimum raises the finished size and is not added to it: an empty button given 100 by 50 is
  // exactly that. With a padding of 6 and a text 20 wide, the button is 32 wide, and a minimum of
  // 1 changes nothing.
  const Case cases[] = {
      {"empty", "", 0, 0, {2 * pad.x, interact}},
      {"empty, no minimums given", "", kNaN, kNaN, {2 * pad.x, interact}},
      {"empty, raised to the minimums", "", 100, 50, {100, 50}},
      {"text", "OK", 0, 0, {2 * pad.x + ok.width, std::max(interact, 2 * pad.y + ok.height)}},
      {"text over a small minimum", "OK", 1, 1, {2 * pad.x + ok.width, std::max(interact, 2 * pad.y + ok.height)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response button;
    frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, {{10, 10}, {700, 500}}, LayoutDirection::LeftToRight);
      button = show_bidi_button(ui, c.text, false, BidiButtonKind::Standard, c.min_width, c.min_height);
    });
    EXPECT_FLOAT_EQ(button.rect.width(), c.size.x);
    EXPECT_FLOAT_EQ(button.rect.height(), c.size.y);
  }
}

TEST_F(BidiWidgetsTest, ButtonFillFollowsItsKindAndState) {
  const Widgets& w = frames_.style().visuals.widgets;
  // Needed for the absence checks below. Hovered and held fills are not compared with each other,
  // so the standard button's cases for those states rule out only the resting fill.
  ASSERT_NE(to_straight_u32(w.inactive.weak_bg_fill), to_straight_u32(w.hovered.weak_bg_fill));
  ASSERT_NE(to_straight_u32(w.inactive.weak_bg_fill), to_straight_u32(w.active.weak_bg_fill));
  const Rect area{{100, 100}, {600, 300}};
  // The button's place, from a frame with the pointer away.
  Response placed;
  // The cases below use the same text, area and minimums, and the centre of this button is where
  // their pointer goes.
  frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, area, LayoutDirection::LeftToRight);
    placed = show_bidi_button(ui, "Install", false, BidiButtonKind::Primary, 0, 0);
  });
  enum class State { Away, Hovered, Held };
  struct Case {
    BidiButtonKind kind;
    State state;
    Color32 fill;
    std::vector<Color32> not_fills;
  };
  const Case cases[] = {
      {BidiButtonKind::Primary,
       State::Away,
       kPrimaryButtonFill,
       {kPrimaryButtonHoveredFill, kPrimaryButtonPressedFill}},
      {BidiButtonKind::Primary,
       State::Hovered,
       kPrimaryButtonHoveredFill,
       {kPrimaryButtonFill, kPrimaryButtonPressedFill}},
      {BidiButtonKind::Primary,
       State::Held,
       kPrimaryButtonPressedFill,
       {kPrimaryButtonFill, kPrimaryButtonHoveredFill}},
      {BidiButtonKind::Standard, State::Away, w.inactive.weak_bg_fill, {w.hovered.weak_bg_fill, w.active.weak_bg_fill}},
      {BidiButtonKind::Standard, State::Hovered, w.hovered.weak_bg_fill, {w.inactive.weak_bg_fill}},
      {BidiButtonKind::Standard, State::Held, w.active.weak_bg_fill, {w.inactive.weak_bg_fill}},
      {BidiButtonKind::Selected, State::Away, frames_.style().visuals.selection.bg_fill, {w.inactive.weak_bg_fill}},
      {BidiButtonKind::Unselected, State::Hovered, w.hovered.weak_bg_fill, {w.inactive.weak_bg_fill}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.kind) << " state " << static_cast<int>(c.state));
    // Away is far outside the display; hovered and held share one position and differ only in the
    // pointer's button.
    const Pointer pointer{c.state == State::Away ? ImVec2(-1000, -1000) : center_of(placed.rect),
                          c.state == State::Held};
    auto draw = [&](UiContext& context) {
      Ui ui(context, area, LayoutDirection::LeftToRight);
      show_bidi_button(ui, "Install", false, c.kind, 0, 0);
    };
    // The pointer first comes to rest with its button up, so a held case begins its press over a
    // button that is already hovered. Only the frame after that is examined.
    frames_.settled_frame({pointer.pos, false}, draw);
    const auto colours = testing::vertex_colours(frames_.frame(pointer, draw));
    EXPECT_TRUE(colours.contains(to_straight_u32(c.fill)));
    // Finding the right fill is not enough: a button painting two states' fills over each other
    // would pass without this.
    for (const Color32 other : c.not_fills) EXPECT_FALSE(colours.contains(to_straight_u32(other)));
  }
}

TEST_F(BidiWidgetsTest, UnselectedButtonAtRestHasNoFrame) {
  const auto colours = testing::vertex_colours(frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, {{100, 100}, {600, 300}}, LayoutDirection::LeftToRight);
    show_bidi_button(ui, "Entry", false, BidiButtonKind::Unselected, 0, 0);
  }));
  // Only the text's quads: one colour.
  const Color32 text = frames_.style().visuals.widgets.inactive.fg_stroke.color;
  // The sets must be equal, so a fill or outline in any other colour would add an entry and fail.
  EXPECT_EQ(colours, std::set<ImU32>{to_straight_u32(text)});
}

TEST_F(BidiWidgetsTest, WidgetLogHoldsTheTypedTextOfEachWidget) {
  // Arabic, Latin and a digit together, whose order on screen differs from the typed order the log
  // has to keep.
  const std::string mixed = kArabicWord + " (v2)";
  std::vector<Response> responses;
  frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, {{10, 10}, {790, 200}}, LayoutDirection::RightToLeft);
    responses.push_back(show_bidi_label(ui, mixed, true, font_, LabelTone::Normal, BidiAlign::Right));
    responses.push_back(show_bidi_button(ui, mixed, true, BidiButtonKind::Primary, 0, 0));
    responses.push_back(show_bidi_button(ui, "Tab", true, BidiButtonKind::Selected, 0, 0));
    responses.push_back(show_bidi_button(ui, "Other tab", true, BidiButtonKind::Unselected, 0, 0));
  });
  const auto& records = frames_.widget_log().records();
  // Checked before the loop, which uses one index for the records, the responses and the four
  // expected entries.
  ASSERT_EQ(records.size(), 4u);
  // The last value is the selected state: absent for a label and an ordinary button, true or false
  // for the two kinds that can be chosen. The records come in drawing order.
  const WidgetInfo expected[] = {
      {WidgetKind::Label, mixed, true, std::nullopt},
      {WidgetKind::Button, mixed, true, std::nullopt},
      {WidgetKind::Button, "Tab", true, true},
      {WidgetKind::Button, "Other tab", true, false},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].info, expected[i]);
    EXPECT_EQ(records[i].rect, responses[i].rect);
  }
  // A new frame starts a new log.
  frames_.frame({}, [&](UiContext&) {});
  EXPECT_TRUE(frames_.widget_log().records().empty());
}

}  // namespace
}  // namespace qo::ui
