/*
 * Draws the text widgets in test frames and reads back what came of it: the rectangles in the
 * responses, the log of widget records, and the glyphs, shapes and colours in the draw list. The
 * opening tests need no frame and check plain functions for display order, reading direction and
 * easing. The rest share a fixture that owns the frames; its helpers run a frame of their own to
 * measure text, and expected widths are built from those measurements instead of fixed font
 * metrics. A new frame replaces the log, so a test reads its records before it draws again.
 */
#include "ui/widgets/text_widgets.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog.h"
#include "ui/design/imgui_style.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::WidgetFrames;

// Written as escapes, so the source shows the five letters in the order they are typed. The
// expected strings below reuse the word whole: reordering moves it within the text but leaves its
// letters in typed order.
const std::string kArabicWord = "\u062A\u062D\u062F\u064A\u062B";  // "update"

// The profile flag and the language are arguments here, where the next test leaves them to the
// active settings. Rows with the flag off or a language other than Arabic must come back
// unchanged. For an Arabic row, the word followed by " (3)" becomes "(3) " followed by the word:
// the number moves to the left and its brackets still enclose it.
TEST(DisplayOrder, TurnsRightToLeftBracketsOnlyInArabicUnderAPublishableProfile) {
  struct Case {
    std::string text;
    bool publishable;
    std::string language;
    std::string shown;
  };
  const Case cases[] = {
      {"Update all (3)", true, "en", "Update all (3)"},
      {"(abc) [x]", false, "ar", "(abc) [x]"},
      {"(abc) [x]", true, "fr", "(abc) [x]"},
      {kArabicWord + " (3)", false, "ar", kArabicWord + " (3)"},
      // Reordered with a right-to-left base, then mirrored: the brackets
      // read correctly once the engine places the text from the right.
      {"(abc)", true, "ar", "(abc)"},
      {kArabicWord + " (3)", true, "ar", "(3) " + kArabicWord},
      {"[" + kArabicWord + "]", true, "ar", "[" + kArabicWord + "]"},
      // The braces pair and read right to left as one, so they are turned as
      // the bidi label turns them; the angle brackets follow the Latin
      // before them and read as typed.
      {"{a} <b>", true, "ar", "<b> {a}"},
      // Neutrals that read right to left are reversed as well as turned, so
      // a pair with nothing strong inside still faces its contents.
      {kArabicWord + " ()", true, "ar", "() " + kArabicWord},
      {kArabicWord + " (!)", true, "ar", "(!) " + kArabicWord},
      {kArabicWord + " \u00AB.!\u00BB", true, "ar", "\u00AB!.\u00BB " + kArabicWord},
      // A pair around Latin after a Latin word reads left to right, as typed;
      // one after an Arabic word reads right to left and faces the other way.
      {"حزمة Debian (.deb)", true, "ar", "Debian (.deb) حزمة"},
      {"إصدار Qorvel Studio (beta) متاح", true, "ar",
       "متاح Qorvel Studio (beta) إصدار"},
      {kArabicWord + " (Qorvel Studio)", true, "ar", "(Qorvel Studio) " + kArabicWord},
      {kArabicWord + " (Qorvel (beta))", true, "ar", "(Qorvel (beta)) " + kArabicWord},
      {kArabicWord + " (Qorvel", true, "ar", "Qorvel) " + kArabicWord},
  };
  for (const Case& c : cases) {
    // A failure in the loop points at the same source line whichever row is being tried, so the
    // trace names the text and the language.
    SCOPED_TRACE(c.text + " / " + c.language);
    EXPECT_EQ(to_display_order(c.text, c.publishable, c.language), c.shown);
  }
}

TEST(DisplayOrder, FollowsTheInterfaceLanguageUnderTheActiveProfile) {
  // The calls below leave out the flag, so they depend on the active profile. Under one that is
  // not publishable, Arabic text comes back as typed, as the table above expects, and the test
  // would then fail for a reason that has nothing to do with the language.
  ASSERT_TRUE(core::active_brand_profile().publishable);
  const std::string text = kArabicWord + " (3)";
  {
    // The object stands for the language in force, so it gets a block of its own and is destroyed
    // before the loop creates the next one.
    test::InterfaceLanguage arabic("ar");
    EXPECT_EQ(to_display_order(text), "(3) " + kArabicWord);
    EXPECT_TRUE(interface_reads_right_to_left());
  }
  // The text is still Arabic in these runs, yet it comes back as typed: the interface language
  // decides, not the script of the text.
  for (const char* code : {"en", "ja", "fr"}) {
    test::InterfaceLanguage other(code);
    EXPECT_EQ(to_display_order(text), text) << code;
    EXPECT_FALSE(interface_reads_right_to_left()) << code;
  }
}

TEST(EaseOutCubic, StartsAndEndsOnTheCurve) {
  EXPECT_FLOAT_EQ(ease_out_cubic(0), 0);
  // The midpoint tells this curve from a straight line or another power: 1 - (1 - 0.5)^3 = 1 -
  // 0.125 = 0.875. The two ends alone would fit many other curves.
  EXPECT_FLOAT_EQ(ease_out_cubic(0.5F), 0.875F);
  EXPECT_FLOAT_EQ(ease_out_cubic(1), 1);
}

class TextWidgetsTest : public ::testing::Test {
 protected:
  // Shared by the helpers and the test bodies. A helper draws a frame too, so measure first and
  // draw the widgets under test afterwards; the other way round, the log would hold the measuring
  // frame.
  WidgetFrames frames_;
  const Rect area_{{100, 100}, {700, 300}};

  // Laying out text needs the context that the frame hands to its callback, so the width is
  // carried out through a local. The size of 13 has to match the one the widgets use, or the sums
  // in the sizing test no longer add up.
  float galley_width(std::string_view text, std::string_view family) {
    float w = 0;
    frames_.frame({}, [&](UiContext& context) { w = layout_text(context, text, family, kWhite, 13)->width; });
    return w;
  }
  // An empty text still has the height of one row, so laying one out gives the row height of the
  // family at size 13.
  float row_height(std::string_view family) {
    float h = 0;
    frames_.frame({}, [&](UiContext& context) { h = layout_text(context, "", family, kWhite, 13)->height; });
    return h;
  }
};

TEST_F(TextWidgetsTest, EmptyTextsStillTakeTheirFrames) {
  const float mono_row = row_height(kMonoFamily);
  const float bold_row = row_height(kMonoBoldFamily);
  // A row height of zero would let the label's height check pass by comparing zero with zero.
  ASSERT_GT(mono_row, 0);
  Response label, pill, badge;
  const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, area_, LayoutDirection::LeftToRight);
    label = show_mono_label(ui, "", kWhite);
    pill = show_pill(ui, "", Color32::from_rgba(0x112233FF), kWhite);
    badge = show_badge(ui, "", kWhite);
  });
  EXPECT_FLOAT_EQ(label.rect.width(), 0);
  EXPECT_FLOAT_EQ(label.rect.height(), mono_row);
  // Without text, a pill comes down to its padding: 16 across and 8 down, the same 16 that the
  // sizing test adds to the width of the text. The badge also keeps 16 across, but its height is
  // 24 with or without text.
  EXPECT_FLOAT_EQ(pill.rect.width(), 16);
  EXPECT_FLOAT_EQ(pill.rect.height(), bold_row + 8);
  EXPECT_FLOAT_EQ(badge.rect.width(), 16);
  EXPECT_FLOAT_EQ(badge.rect.height(), 24);
  EXPECT_TRUE(testing::glyph_quads(list).empty());
  // The pill's fill and the badge's border-coloured fill are painted (the
  // shapes' inner edges lie half a point inside, under their soft edge).
  EXPECT_EQ(testing::shapes_of_colour(list, IM_COL32(0x11, 0x22, 0x33, 0xFF)).size(), 1U);
  const auto badge_fill = testing::shapes_of_colour(list, to_straight_u32(frames_.palette().border));
  ASSERT_EQ(badge_fill.size(), 1U);
  EXPECT_NEAR(badge_fill[0].min.x, badge.rect.min.x, 1);
  EXPECT_NEAR(badge_fill[0].max.y, badge.rect.max.y, 1);
}

TEST_F(TextWidgetsTest, LabelsPillsAndBadgesAreSizedByTheirText) {
  const float mono = galley_width("v2.4.1", kMonoFamily);
  const float bold = galley_width("v2.4.1", kMonoBoldFamily);
  // With a text width near zero, the sums below would hold even for a widget that ignored its
  // text.
  ASSERT_GT(mono, 20);
  Response label, pill, badge;
  frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, area_, LayoutDirection::LeftToRight, "", CrossAlign::Center);
    label = show_mono_label(ui, "v2.4.1", kWhite);
    pill = show_pill(ui, "v2.4.1", kWhite, kWhite);
    badge = show_badge(ui, "v2.4.1", kWhite);
  });
  EXPECT_FLOAT_EQ(label.rect.width(), mono);
  EXPECT_FLOAT_EQ(pill.rect.width(), bold + 16);
  EXPECT_FLOAT_EQ(badge.rect.width(), mono + 16);
  EXPECT_FLOAT_EQ(badge.rect.height(), 24);
  // One record per widget: the pill and the badge report their text as a label and add no second
  // record for the shape around it.
  const auto& records = frames_.widget_log().records();
  ASSERT_EQ(records.size(), 3U);
  for (const auto& r : records) EXPECT_EQ(r.info, (WidgetInfo{WidgetKind::Label, "v2.4.1", true, std::nullopt}));
}

// Given in typed order, two Arabic words show as the same widget in English
// shows their display order: the second word at the left (and a link's arrow
// after them in reading order, at their left). The widgets still report the
// typed text.
TEST_F(TextWidgetsTest, LineWidgetsShowArabicTextsInDisplayOrder) {
  const std::string typed = "\u063A\u064A\u0631 \u0645\u062B\u0628\u0651\u062A";  // "not installed"
  // The words trade places while each keeps its letters in typed order. Drawn under English, where
  // nothing is reordered, this string serves as the reference picture.
  const std::string shown = "\u0645\u062B\u0628\u0651\u062A \u063A\u064A\u0631";
  using Widget = std::function<void(Ui&, const std::string&)>;
  const std::pair<const char*, Widget> widgets[] = {
      {"mono label", [](Ui& ui, const std::string& text) { show_mono_label(ui, text, kWhite); }},
      {"pill", [](Ui& ui, const std::string& text) { show_pill(ui, text, kWhite, kWhite); }},
      {"badge", [](Ui& ui, const std::string& text) { show_badge(ui, text, kWhite); }},
      {"link", [](Ui& ui, const std::string& text) { show_link_button(ui, text, "https://example.org/notes"); }},
      {"toggle", [](Ui& ui, const std::string& text) { show_toggle_button(ui, text, "tip", 28, true); }},
      {"progress caption",
       [](Ui& ui, const std::string& text) { show_progress_bar(ui, kDeterminateProgress, text, kWhite, 0.5F, 220); }},
  };
  // Draws the widget in one frame under the given language and returns the corners of its glyphs.
  // The area runs right to left in both languages, so a difference comes from the text and not
  // from the layout. The corners are copied out because a second frame is drawn before two results
  // are compared.
  auto glyphs = [&](const Widget& widget, const char* language, const std::string& text) {
    const test::InterfaceLanguage interface_language(language);
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::RightToLeft);
      widget(ui, text);
    });
    std::vector<std::pair<ImVec2, ImVec2>> out;
    for (const auto& q : testing::glyph_quads(list)) out.emplace_back(q.min, q.max);
    return out;
  };
  // Corners must agree exactly, without tolerance, and in the same drawing order. Colours are not
  // compared.
  auto same = [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].first.x != b[i].first.x || a[i].first.y != b[i].first.y || a[i].second.x != b[i].second.x ||
          a[i].second.y != b[i].second.y) {
        return false;
      }
    }
    return true;
  };
  // A link is a label in the same font with the arrow after it.
  const Widget shown_link = [](Ui& ui, const std::string& text) { show_mono_label(ui, "\u2197 " + text, kWhite); };
  for (const auto& [name, widget] : widgets) {
    SCOPED_TRACE(name);
    const auto arabic = glyphs(widget, "ar", typed);
    ASSERT_FALSE(arabic.empty());
    // The link's reference is a plain label with the arrow typed in front, because the link widget
    // under English would put the arrow after the text.
    EXPECT_TRUE(same(arabic, glyphs(std::string_view(name) == "link" ? shown_link : widget, "en", shown)));
    // Proves that the order matters to the picture: if the typed and the shown text drew alike,
    // the check above would pass without any reordering.
    EXPECT_FALSE(same(arabic, glyphs(widget, "en", typed)));
    // The last frame drawn was an English one and the log follows the latest frame, so the Arabic
    // widget is drawn again before its label is read.
    glyphs(widget, "ar", typed);
    ASSERT_FALSE(frames_.widget_log().records().empty());
    EXPECT_EQ(frames_.widget_log().records().back().info.label, typed);
  }
}

// The records come in the same order in both directions and just the rectangles are mirrored: the
// number starts at 100 left to right and ends at 700 right to left. Shared edges between
// neighbours show that no item spacing is put between the pieces.
TEST_F(TextWidgetsTest, AFactRowTouchesItsThreePiecesAndReadsFromTheRightInARightToLeftArea) {
  for (const LayoutDirection direction : {LayoutDirection::LeftToRight, LayoutDirection::RightToLeft}) {
    SCOPED_TRACE(static_cast<int>(direction));
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, direction);
      show_fact_row(ui, "02", "Requirements");
    });
    const auto& records = frames_.widget_log().records();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].info.label, "02");
    EXPECT_EQ(records[1].info.label, " / ");
    EXPECT_EQ(records[2].info.label, "Requirements");
    const Rect& number = records[0].rect;
    const Rect& slash = records[1].rect;
    const Rect& title = records[2].rect;
    if (direction == LayoutDirection::LeftToRight) {
      EXPECT_FLOAT_EQ(number.min.x, area_.min.x);
      EXPECT_FLOAT_EQ(slash.min.x, number.max.x);
      EXPECT_FLOAT_EQ(title.min.x, slash.max.x);
    } else {
      EXPECT_FLOAT_EQ(number.max.x, area_.max.x);
      EXPECT_FLOAT_EQ(slash.max.x, number.min.x);
      EXPECT_FLOAT_EQ(title.max.x, slash.min.x);
    }
    // Centred on a row of the interaction height.
    const float middle = area_.min.y + frames_.style().spacing.interact_size.y / 2;
    for (const auto& r : records) EXPECT_FLOAT_EQ(r.rect.center().y, middle);

    // The number and the slash in subtle text, the title in muted text.
    const auto quads = testing::glyph_quads(list);
    std::map<ImU32, int> by_colour;
    for (const auto& q : quads) ++by_colour[q.colour];
    const ImU32 subtle = to_straight_u32(frames_.palette().subtle_text);
    const ImU32 muted = to_straight_u32(frames_.palette().muted_text);
    // Checked before the lookups below, since operator[] on a map adds an entry for a colour that
    // is missing and would change the size.
    EXPECT_EQ(by_colour.size(), 2U);
    EXPECT_EQ(by_colour[subtle], 3);  // "0", "2" and "/"
    // One glyph per letter, 12 in all. Spaces leave no quad, which is why the five characters of
    // "02" and " / " count as 3 above.
    EXPECT_EQ(by_colour[muted], static_cast<int>(std::string("Requirements").size()));
  }
}

TEST_F(TextWidgetsTest, DotSeparatedLabelDrawsEveryPieceWithDotsBetween) {
  struct Case {
    std::string text;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"Studio \u00B7 2.4.1 \u00B7 Linux", {"Studio", "\u00B7", "2.4.1", "\u00B7", "Linux"}},
      {"one piece", {"one piece"}},
      {"a\u00B7b", {"a\u00B7b"}},
      {" \u00B7 ", {"", "\u00B7", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The flag and the direction of the area are switched together. The log keeps reading order
    // either way, so one list of labels serves both runs.
    for (const bool ltr : {true, false}) {
      frames_.frame({}, [&](UiContext& context) {
        Ui ui(context, area_, ltr ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft);
        dot_separated_label(ui, c.text, ltr);
      });
      std::vector<std::string> labels;
      for (const auto& r : frames_.widget_log().records()) labels.push_back(r.info.label);
      EXPECT_EQ(labels, c.labels);
    }
  }
}

TEST_F(TextWidgetsTest, TheWordmarkDrawsTheFamilyWordInTheProductAccent) {
  const Palette& dark = DARK_PALETTE;
  core::ProfileProduct base;
  base.id = "qovault";
  // Differs from the dark and light colours on purpose of the count: a wordmark painted in this
  // colour would leave the accent glyphs at 0 where 6 are expected.
  base.accent_color = {1, 2, 3};
  base.dark_color = {0x19, 0x4B, 0x82};
  base.light_color = {0x82, 0xBE, 0xFF};
  const ImU32 strong = to_straight_u32(dark.strong_text);
  const ImU32 accent = IM_COL32(0x82, 0xBE, 0xFF, 0xFF);  // the light colour on the dark theme
  struct Case {
    std::string_view name;
    int strong_glyphs;
    int accent_glyphs;
  };
  // "VaultTollen" splits into a head of 5 letters and a family word of 6. The match minds case, so
  // "Vaulttollen" stays whole, with 11 glyphs in the strong colour.
  const Case cases[] = {
      {"VaultTollen", 5, 6}, {"Vault Tollen", 5, 6},  // the space stays with the head and has no ink
      {"Tollen", 0, 6},      {"Vaulttollen", 11, 0}, {"Vault", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::ProfileProduct product = base;
    product.name = c.name;
    Response response;
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      response = show_product_wordmark(ui, product, 24);
    });
    int strong_glyphs = 0;
    int accent_glyphs = 0;
    for (const auto& q : testing::glyph_quads(list)) {
      strong_glyphs += q.colour == strong ? 1 : 0;
      accent_glyphs += q.colour == accent ? 1 : 0;
    }
    EXPECT_EQ(strong_glyphs, c.strong_glyphs);
    EXPECT_EQ(accent_glyphs, c.accent_glyphs);
    EXPECT_GT(response.rect.width(), 0);
  }
  // On the light theme the family word takes the product's dark colour.
  frames_.use_theme(ThemeChoice::Light);
  core::ProfileProduct product = base;
  product.name = "VaultTollen";
  const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, area_, LayoutDirection::LeftToRight);
    show_product_wordmark(ui, product, 24);
  });
  // Presence is enough here: the split between head and family word was counted above, and this
  // part asks which colours the light theme picks.
  const auto colours = testing::vertex_colours(list);
  EXPECT_TRUE(colours.contains(IM_COL32(0x19, 0x4B, 0x82, 0xFF)));
  EXPECT_TRUE(colours.contains(to_straight_u32(LIGHT_PALETTE.strong_text)));
}

TEST_F(TextWidgetsTest, TheDisplayHeadingIsTrackedInByItsSize) {
  const LayoutJob job = show_display_heading("Qorvel Studio", kWhite, 24);
  ASSERT_EQ(job.sections.size(), 1U);
  EXPECT_EQ(job.sections[0].format.font, (FontId{24, std::string(kDisplayFamily)}));
  // The tracking is negative and comes to 0.02 of the size: 24 * 0.02 = 0.48.
  EXPECT_FLOAT_EQ(job.sections[0].format.letter_spacing, -0.48F);
  float tracked = 0;
  float plain = 0;
  frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, area_, LayoutDirection::LeftToRight);
    tracked = show_job_label(ui, job).rect.width();
    // The same text, font and size without letter spacing, as the width to compare with. The last
    // cluster is tightened too, so the difference is 13 * 0.48 = 6.24 and not 12 times the
    // spacing.
    plain = layout_text(context, "Qorvel Studio", kDisplayFamily, kWhite, 24)->width;
  });
  // 13 clusters, each 0.48 narrower.
  EXPECT_NEAR(tracked, plain - 13 * 0.48F, 0.01F);
}

}  // namespace
}  // namespace qo::ui
