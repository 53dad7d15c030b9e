/*
 * Draws release notes and text blocks in frames without a screen and checks what came out, both as
 * the list of recorded widgets and as the glyphs painted. A test draws one frame, copies its
 * widget records into a plain list, then looks up labels, places and colours there. The frame
 * helper is shared within a test and its log holds the latest frame, so records have to be read
 * before the next frame is drawn. The last test goes further: it clicks on the links and reads
 * which addresses reached the browser.
 */
#include "ui/widgets/text_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/design/palette.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/tests/keyed_frames.h"
#include "ui/widgets/tests/recording_browser.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::KeyedFrames;
using testing::Pointer;
using testing::WidgetFrames;

// 600 wide and 680 high. It starts at 20 rather than 0, so a widget placed at the window's corner
// instead of the area's fails the checks on edges.
const Rect kArea{{20, 20}, {620, 700}};

// One recorded widget, with its own copy of the label, so it can still be compared after later
// frames have been drawn.
struct Drawn {
  std::string label;
  WidgetKind kind;
  Rect rect;
};

// Copies the records in the order the widgets were logged; the tests rely on that order when they
// index the list.
std::vector<Drawn> drawn(const WidgetFrames& frames) {
  std::vector<Drawn> out;
  for (const WidgetRecord& r : frames.widget_log().records()) out.push_back({r.info.label, r.info.kind, r.rect});
  return out;
}

std::vector<std::string> labels_of(const std::vector<Drawn>& widgets) {
  std::vector<std::string> out;
  for (const Drawn& d : widgets) out.push_back(d.label);
  return out;
}

// Returns the first widget with the label, so with two bullets it is the upper one. A missing
// label is a failure that lets the test go on with an empty record, which is static so that the
// reference stays valid. A found record belongs to the list passed in and must not be kept longer
// than that list.
const Drawn& find(const std::vector<Drawn>& widgets, std::string_view label) {
  for (const Drawn& d : widgets) {
    if (d.label == label) return d;
  }
  static const Drawn none{"<none>", WidgetKind::Label, {}};
  ADD_FAILURE() << "no widget " << label;
  return none;
}

// The colours of the glyphs painted inside `rect`.
std::set<ImU32> glyph_colours_in(const ImDrawList& list, const Rect& rect) {
  std::set<ImU32> out;
  for (const testing::Quad& q : testing::glyph_quads(list)) {
    const float x = (q.min.x + q.max.x) / 2;
    const float y = (q.min.y + q.max.y) / 2;
    // A glyph counts as inside when its centre is, so one that slightly overhangs the edge is
    // still taken. Comparing the result with a set of one colour also proves that something was
    // painted there: no glyphs would give an empty set.
    if (x >= rect.min.x && x <= rect.max.x && y >= rect.min.y && y <= rect.max.y) out.insert(q.colour);
  }
  return out;
}

class TextBlocksTest : public ::testing::Test {
 protected:
  WidgetFrames frames_;

  // The alignment is the caller's choice here, because release notes follow their area and not the
  // interface language.
  const ImDrawList& notes_frame(std::string_view notes, ColumnAlign align = ColumnAlign::Left) {
    return frames_.frame({}, [&](UiContext& context) {
      Ui column(context, kArea, align, "notes");
      release_notes_view(column, notes);
    });
  }
  // The column is always aligned to the left. Where a block turns out right-aligned, the block
  // itself did that from the interface language.
  const ImDrawList& block_frame(std::string_view text) {
    return frames_.frame({}, [&](UiContext& context) {
      Ui column(context, kArea, ColumnAlign::Left, "block");
      show_text_block(column, text);
    });
  }
};

TEST_F(TextBlocksTest, ReleaseNotesDrawEachKindOfLineInItsColour) {
  const Palette& palette = DARK_PALETTE;
  // The lines are close to one another on purpose of the rules: the address ending the first
  // bullet becomes "#42", while the one followed by "later" stays in the text. "Full Changelog"
  // with a capital C and an address becomes a link; with a small c the line is shown as it stands,
  // asterisks included.
  const ImDrawList& list = notes_frame(
      "## Studio 2.1\n\n- Faster start in https://example.org/pull/42\n* Fix "
      "in https://example.org/pull/7 later\n"
      "Thanks to all.\n**Full Changelog**: "
      "https://example.org/compare/v1...v2\n**Full changelog**: x");
  const std::vector<Drawn> widgets = drawn(frames_);
  // The whole list is compared, so the blank line is also shown to leave no widget behind.
  EXPECT_EQ(labels_of(widgets), (std::vector<std::string>{"Studio 2.1", "\u2022", "Faster start", "#42", "\u2022",
                                                          "Fix in https://example.org/pull/7 later", "Thanks to all.",
                                                          "Full changelog", "**Full changelog**: x"}));
  EXPECT_EQ(find(widgets, "#42").kind, WidgetKind::Link);
  EXPECT_EQ(find(widgets, "Full changelog").kind, WidgetKind::Link);

  EXPECT_EQ(glyph_colours_in(list, find(widgets, "Studio 2.1").rect),
            std::set<ImU32>{to_straight_u32(palette.strong_text)});
  EXPECT_EQ(glyph_colours_in(list, find(widgets, "\u2022").rect),
            std::set<ImU32>{to_straight_u32(palette.subtle_text)});
  EXPECT_EQ(glyph_colours_in(list, find(widgets, "Faster start").rect), std::set<ImU32>{to_straight_u32(palette.text)});
  EXPECT_EQ(glyph_colours_in(list, find(widgets, "Thanks to all.").rect),
            std::set<ImU32>{to_straight_u32(palette.muted_text)});

  // The heading is 16-point display text under 6 points of space; a blank
  // line is 2 points; the column keeps its gap between them all.
  const float gap = frames_.style().spacing.item_spacing.y;
  // With the area's top at 20, the heading begins at 26 plus one gap. The blank line adds 2 and a
  // second gap before the bullet.
  const Drawn& heading = widgets[0];
  EXPECT_FLOAT_EQ(heading.rect.min.y, kArea.min.y + 6 + gap);
  EXPECT_GT(heading.rect.height(), 16);
  EXPECT_LT(heading.rect.height(), 30);
  EXPECT_FLOAT_EQ(widgets[1].rect.min.y, heading.rect.max.y + gap + 2 + gap);

  // The bullet, its text and its link share a row, 4 points apart, inside
  // the area.
  const Drawn& mark = widgets[1];
  const Drawn& text = widgets[2];
  const Drawn& link = widgets[3];
  EXPECT_FLOAT_EQ(mark.rect.min.x, kArea.min.x);
  EXPECT_FLOAT_EQ(text.rect.min.x, mark.rect.max.x + 4);
  EXPECT_FLOAT_EQ(link.rect.min.x, text.rect.max.x + 4);
  EXPECT_FLOAT_EQ(mark.rect.min.y, text.rect.min.y);
}

TEST_F(TextBlocksTest, ALongBulletWrapsShortOfItsLinkWhichStaysInTheArea) {
  std::string item;
  for (int i = 0; i < 40; ++i) item += "word ";
  notes_frame("- " + item + "end in https://example.org/pull/1234");
  const std::vector<Drawn> widgets = drawn(frames_);
  // Wrapped text is still a single widget, so the count stays at bullet, text and link, and
  // wrapping has to be read from the height.
  ASSERT_EQ(widgets.size(), 3U);
  EXPECT_GT(widgets[1].rect.height(), 2 * widgets[0].rect.height()) << "the text did not wrap";
  EXPECT_EQ(widgets[2].label, "#1234");
  // The link starts after the right edge of the whole text rectangle, so no wrapped line can run
  // beneath it.
  EXPECT_GE(widgets[2].rect.min.x, widgets[1].rect.max.x);
  EXPECT_LE(widgets[2].rect.max.x, kArea.max.x);
}

TEST_F(TextBlocksTest, EmptyNotesSayThatNoneWerePublished) {
  // Notes made only of white space, Windows line ends included, count as empty.
  for (const char* notes : {"", " \n\t\r\n  "}) {
    SCOPED_TRACE(::testing::PrintToString(notes));
    const ImDrawList& list = notes_frame(notes);
    const std::vector<Drawn> widgets = drawn(frames_);
    ASSERT_EQ(widgets.size(), 1U);
    EXPECT_EQ(widgets[0].label, "No notes were published with this release.");
    EXPECT_EQ(glyph_colours_in(list, widgets[0].rect), std::set<ImU32>{to_straight_u32(DARK_PALETTE.muted_text)});
  }
  // Made after the loop, so the cases above still run in the default language.
  const test::InterfaceLanguage arabic("ar");
  notes_frame("", ColumnAlign::Right);
  const std::vector<Drawn> widgets = drawn(frames_);
  ASSERT_EQ(widgets.size(), 1U);
  EXPECT_EQ(widgets[0].label, translate("No notes were published with this release."));
  // Without this line the check above would also pass if the sentence had no translation and came
  // back in English.
  EXPECT_NE(widgets[0].label, "No notes were published with this release.");
  EXPECT_FLOAT_EQ(widgets[0].rect.max.x, kArea.max.x);
}

TEST_F(TextBlocksTest, NotesKeepTheLayoutOfTheirArea) {
  // The interface language does not turn the notes around; the area does.
  const test::InterfaceLanguage arabic("ar");
  notes_frame("- Faster start", ColumnAlign::Left);
  std::vector<Drawn> widgets = drawn(frames_);
  ASSERT_EQ(widgets.size(), 2U);
  EXPECT_FLOAT_EQ(widgets[0].rect.min.x, kArea.min.x);
  EXPECT_LT(widgets[0].rect.max.x, widgets[1].rect.min.x);

  // Mirrored: the bullet now ends at the area's right edge, 620, and the text lies to its left.
  notes_frame("- Faster start", ColumnAlign::Right);
  widgets = drawn(frames_);
  ASSERT_EQ(widgets.size(), 2U);
  EXPECT_FLOAT_EQ(widgets[0].rect.max.x, kArea.max.x);
  EXPECT_GT(widgets[0].rect.min.x, widgets[1].rect.max.x);
}

TEST_F(TextBlocksTest, ATextBlockDrawsHeadingsOfTwoSizesParagraphsAndBullets) {
  // "one" and "two" are joined by a space into one paragraph, which the blank line ends. Three
  // number signs make no heading, so that line keeps them.
  block_frame("# Big\n## Small\none\ntwo\n\n- item\n### not a heading");
  const std::vector<Drawn> widgets = drawn(frames_);
  EXPECT_EQ(labels_of(widgets),
            (std::vector<std::string>{"Big", "Small", "one two", "\u2022", "item", "### not a heading"}));
  const float body = find(widgets, "one two").rect.height();
  const float big = find(widgets, "Big").rect.height();
  const float small = find(widgets, "Small").rect.height();
  EXPECT_GT(big, small);
  EXPECT_GT(small, body);
  const float gap = frames_.style().spacing.item_spacing.y;
  EXPECT_FLOAT_EQ(widgets[0].rect.min.y, kArea.min.y + 6 + gap);
  // Each heading brings its own 6 points of space, even directly under another heading.
  EXPECT_FLOAT_EQ(widgets[1].rect.min.y, widgets[0].rect.max.y + gap + 6 + gap);
  for (const Drawn& d : widgets) {
    // The item's text is the one widget that does not start at the left edge, because its bullet
    // stands there.
    if (d.label != "item") {
      EXPECT_FLOAT_EQ(d.rect.min.x, kArea.min.x) << d.label;
    }
  }
  EXPECT_LT(find(widgets, "\u2022").rect.max.x, find(widgets, "item").rect.min.x);
  // The bullet row is the style's interactive height at least.
  EXPECT_GE(widgets[5].rect.min.y - widgets[3].rect.min.y, frames_.style().spacing.interact_size.y + gap);
}

TEST_F(TextBlocksTest, InArabicATextBlockIsRightAlignedWithItsBulletAtTheRight) {
  const test::InterfaceLanguage arabic("ar");
  const std::string item = "\u062A\u062D\u062F\u064A\u062B";
  const std::string paragraph = "\u0645\u0631\u062D\u0628\u0627";
  block_frame("# " + paragraph + "\n" + paragraph + "\n- " + item);
  const std::vector<Drawn> widgets = drawn(frames_);
  // Heading and paragraph have the same label, so the checks below go by position; a search by
  // label would find the heading twice.
  ASSERT_EQ(labels_of(widgets), (std::vector<std::string>{paragraph, paragraph, "\u2022", item}));
  EXPECT_FLOAT_EQ(widgets[0].rect.max.x, kArea.max.x);
  EXPECT_FLOAT_EQ(widgets[1].rect.max.x, kArea.max.x);
  EXPECT_FLOAT_EQ(widgets[2].rect.max.x, kArea.max.x);
  EXPECT_GT(widgets[2].rect.min.x, widgets[3].rect.max.x);
}

// The glyphs painted inside `rect`, from its left edge, left to right.
std::vector<float> glyph_offsets_in(const ImDrawList& list, const Rect& rect) {
  // Offsets are measured from the rectangle and sorted, so two drawings of one text can be
  // compared as plain lists, whatever order their glyphs were painted in.
  std::vector<float> out;
  for (const testing::Quad& q : testing::glyph_quads(list)) {
    const float x = (q.min.x + q.max.x) / 2;
    const float y = (q.min.y + q.max.y) / 2;
    if (x >= rect.min.x && x <= rect.max.x && y >= rect.min.y && y <= rect.max.y) out.push_back(q.min.x - rect.min.x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(TextBlocksTest, InArabicABulletItemReadsFromTheRight) {
  const test::InterfaceLanguage arabic("ar");
  // Read from the right, the Latin word comes first at the right.
  const std::string item = "Studio \u062A\u062D\u062F\u064A\u062B";
  const ImDrawList& list = block_frame("- " + item);
  // The rectangle is copied out of a temporary list within this statement; a reference to the
  // record would be left dangling.
  const Rect drawn_item = find(drawn(frames_), item).rect;
  const std::vector<float> shown = glyph_offsets_in(list, drawn_item);
  // Two empty lists would be equal, so the comparison below means something only when glyphs were
  // found.
  ASSERT_FALSE(shown.empty());
  // Draws the same text by itself into the same rectangle, with the base direction given. The
  // block's offsets were taken before this draws another frame.
  const auto label_alone = [&](bool base_rtl) {
    const ImDrawList& alone = frames_.frame({}, [&](UiContext& context) {
      Ui row(context, drawn_item, LayoutDirection::RightToLeft, "alone");
      show_bidi_label(row, item, base_rtl, frames_.style().text_styles.at(TextStyle::Body), LabelTone::Normal,
                      BidiAlign::Right);
    });
    return glyph_offsets_in(alone, drawn_item);
  };
  EXPECT_EQ(shown, label_alone(true));
  // Shows that the direction matters for this text; otherwise the match above would prove nothing.
  EXPECT_NE(shown, label_alone(false));
}

// The notes are downloaded: the real xdg-open hands what is opened to a
// recording browser.
class ReleaseNotesLinksThreads : public ::testing::Test {
 protected:
  // Built before the test's body and destroyed after it, so it is in place for each click.
  testing::RecordingBrowser browser_;
};

TEST_F(ReleaseNotesLinksThreads, OnlyPlainWebAddressesBecomeLinksAndAClickOpensTheWholeAddress) {
  // Two changelog lines without a web address, one naming a local file and one starting with a
  // dash, as a command's option would, then a bullet with a proper address.
  const std::string notes =
      "**Full Changelog**: file:///etc/passwd\n**Full Changelog**: -x\n- Fix "
      "crash in https://example.org/pull/42";
  KeyedFrames frames([&](UiContext& context) {
    Ui column(context, kArea, ColumnAlign::Left, "notes");
    release_notes_view(column, notes);
  });
  frames.frame();
  // A copy, since each click below draws more frames and the rectangles are still needed.
  const std::vector<Drawn> widgets = drawn(frames.frames());
  std::vector<Rect> refused;
  for (const Drawn& d : widgets) {
    // A refused line keeps its short label but is recorded as plain text instead of a link.
    if (d.label == "Full changelog") {
      EXPECT_EQ(d.kind, WidgetKind::Label) << "a refused address became a link";
      refused.push_back(d.rect);
    }
  }
  // Both have to be found, or the loop below would click on nothing and the empty record would
  // prove nothing.
  ASSERT_EQ(refused.size(), 2U);
  for (const Rect& r : refused) frames.click(testing::centre_of(r));
  EXPECT_EQ(browser_.record(), "");

  const Drawn& link = find(widgets, "#42");
  EXPECT_EQ(link.kind, WidgetKind::Link);
  frames.click(testing::centre_of(link.rect));
  // The label shows only "#42", yet the browser receives the full address as a single argument.
  EXPECT_EQ(browser_.recorded(1), "call 1\narg https://example.org/pull/42\n");
  // The refused lines never reached the browser, however late.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(browser_.record(), "call 1\narg https://example.org/pull/42\n");
}

}  // namespace
}  // namespace qo::ui
