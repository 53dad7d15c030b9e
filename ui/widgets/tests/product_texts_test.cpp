/*
 * Tests the widgets that show a product's texts: paragraphs with a direction per line, the fact
 * line, the note about a failed lookup and the product page button. Apart from the plain direction
 * table, the tests draw through one `WidgetFrames`, whose callback builds a `Ui` over a fixed
 * area. They then compare the widget log, the glyph quads and the space the `Ui` took with what
 * they expect. The interface language is set before the frame is drawn, because the widgets read
 * it while drawing. The button test also follows a click as far as the address the browser
 * receives.
 */
#include "ui/widgets/product_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/i18n/translate.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/text/font_definitions.h"
#include "ui/widgets/tests/recording_browser.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using test::InterfaceLanguage;
using testing::Pointer;
using testing::WidgetFrames;

const std::string kArabicLine = "\u0625\u0635\u0644\u0627\u062D \u0627\u0644\u0623\u0639\u0637\u0627\u0644!";

ImVec2 centre_of(const Rect& r) { return ImVec2(r.center().x, r.center().y); }

// Compares in draw order and with exact float equality, so two frames match only when the same
// glyph boxes come in the same sequence, at the same places, with the same colour and texture.
bool same_quads(const std::vector<testing::Quad>& a, const std::vector<testing::Quad>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].min.x != b[i].min.x || a[i].min.y != b[i].min.y || a[i].max.x != b[i].max.x ||
        a[i].max.y != b[i].max.y || a[i].colour != b[i].colour || a[i].texture != b[i].texture) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> labels_of(const WidgetInfoLog& log) {
  std::vector<std::string> out;
  for (const WidgetRecord& r : log.records()) out.push_back(r.info.label);
  return out;
}

TEST(ParagraphDirection, TheFirstLetterDecidesAndALineWithoutLettersReadsAsTheInterface) {
  struct Case {
    const char* name;
    std::string line;
    bool in_ltr_interface;
    bool in_rtl_interface;
  };
  // Several rows pin the edges of the character ranges: U+08FF still reads right to left and
  // U+0905 does not, while U+00A9 is skipped as a symbol and U+00AA already counts as a letter.
  // U+FEB3 gives false even in a right-to-left interface, so it decides as a left-to-right letter
  // and does not fall back.
  const Case cases[] = {
      {"English", "Fixed a crash", false, false},
      {"Arabic", kArabicLine, true, true},
      {"digits", "2024 \u00B7 1.5", false, true},
      {"Arabic-Indic digits are no letters", "\u0661\u0662\u0663", false, true},
      {"digits before an Arabic word", "2.4 \u062A\u062D\u062F\u064A\u062B", true, true},
      {"digits before a Latin word", "2.4 release", false, false},
      {"punctuation and symbols first", "\u00A9 \u2014 (\u062A)", true, true},
      {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", true, true},
      {"Syriac", "\u0710\u0712", true, true},
      {"the last character of the range", "\u08FF", true, true},
      {"just past the range", "\u0905", false, false},
      {"extended Arabic", "\u08A0", true, true},
      {"Arabic presentation forms lie beyond the range", "\uFEB3", false, false},
      {"Greek", "\u0391\u03B2", false, false},
      {"the first letter above U+00A9", "\u00AA", false, false},
      {"Japanese", "\u66F4\u65B0", false, false},
      {"empty", "", false, true},
      {"ill-formed bytes are no letters", "\xC3\xFF \u062A", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paragraph_reads_right_to_left(c.line, false), c.in_ltr_interface);
    EXPECT_EQ(paragraph_reads_right_to_left(c.line, true), c.in_rtl_interface);
  }
}

class ProductTextWidgetsTest : public ::testing::Test {
 protected:
  WidgetFrames frames_;
  // 600 points wide and 400 high. The expected edges, widths and line wrapping below all follow
  // from this rectangle.
  const Rect area_{{100, 100}, {700, 500}};
  const FontId font_{15, std::string(kProportionalFamily)};
};

TEST_F(ProductTextWidgetsTest, ParagraphLinesTakeTheirOwnDirectionsAndStackAgainstTheInterfacesStartEdge) {
  // Each line ends in "!", which lands on the other side of it when the
  // direction flips, so a line drawn the wrong way shows.
  // The last line wraps, so its rows show the alignment.
  const std::string long_line =
      "Fixed a crash that happened when the table view showed a long list of products with their icons, "
      "versions and sizes!";
  // Stops the test if the long line fits on one row of 600 points, because the alignment check at
  // the end would then have no second row to compare.
  ASSERT_GE(layout_bidi_text(frames_.engine(), long_line, false, font_, area_.width()).rows.size(), 2U);
  // Mixes a CRLF ending, a line of only spaces and a tab, and an empty line. The expected labels
  // hold neither the carriage return nor the blank lines, so four remain.
  const std::string text = "Fixed a crash!\r\n" + kArabicLine + "\n  \t\n\n2024!\n" + long_line;
  const std::vector<std::string> lines = {"Fixed a crash!", kArabicLine, "2024!", long_line};
  struct Case {
    const char* language;
    CrossAlign cross;
    std::vector<bool> rtl;
  };
  // The flags follow the order of `lines`. Only the third one changes with the language: "2024!"
  // has no letter and takes the interface's direction, while the other lines decide for
  // themselves.
  const Case cases[] = {
      {"en", CrossAlign::Top, {false, true, false, false}},
      {"en", CrossAlign::Center, {false, true, false, false}},
      {"ar", CrossAlign::Top, {false, true, true, false}},
      {"ar", CrossAlign::Center, {false, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.cross == CrossAlign::Center ? " centred" : " top"));
    InterfaceLanguage language(c.language);
    const bool arabic = std::string_view(c.language) == "ar";
    Rect block;
    // The quads are kept in a vector of their own, since `reference` below draws further frames
    // through the same `frames_` before the comparison.
    const std::vector<testing::Quad> drawn = testing::glyph_quads(frames_.frame({}, [&](UiContext& context) {
      // The caller's area reads from the left in both languages: the lines
      // still sit against the interface's start edge.
      Ui ui(context, area_, LayoutDirection::LeftToRight, "notes", c.cross);
      show_paragraphs(ui, text, font_, LabelTone::Normal);
      block = ui.min_rect();
    }));
    const auto records = frames_.widget_log().records();
    // Copied out of the log because `reference` reads these rectangles while it draws new frames,
    // which log widgets of their own.
    const std::vector<WidgetRecord> placed(records.begin(), records.end());
    // An assertion that ends the test, since the loops below index `placed`, `lines` and `c.rtl`
    // with the same number.
    ASSERT_EQ(labels_of(frames_.widget_log()), lines);
    for (std::size_t i = 0; i < placed.size(); ++i) {
      SCOPED_TRACE(i);
      if (arabic) {
        EXPECT_FLOAT_EQ(placed[i].rect.max.x, area_.max.x);
        // The label also has to be more than 10 points wide, so an empty rectangle pushed against
        // the right edge would not pass.
        EXPECT_LT(placed[i].rect.min.x, area_.max.x - 10);
      } else {
        EXPECT_FLOAT_EQ(placed[i].rect.min.x, area_.min.x);
      }
      if (i > 0) {
        EXPECT_GE(placed[i].rect.min.y, placed[i - 1].rect.max.y);
      }
      // The area took the whole block, wherever it places its widgets.
      EXPECT_TRUE(block.contains(placed[i].rect.min) && block.contains(placed[i].rect.max));
    }
    // The block claims all 600 points of the area, even though the short lines are much narrower.
    EXPECT_FLOAT_EQ(block.width(), area_.width());
    // With `Center` the top of the block is not pinned; the stacking and containment checks above
    // still apply to it.
    if (c.cross == CrossAlign::Top) {
      EXPECT_FLOAT_EQ(placed[0].rect.min.y, area_.min.y);
    }

    // The same lines drawn one by one with the expected directions give the
    // same glyphs; with any one line's direction flipped they do not.
    auto reference = [&](std::optional<std::size_t> flipped, bool right) {
      return testing::glyph_quads(frames_.frame({}, [&](UiContext& context) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
          const Rect row{{area_.min.x, placed[i].rect.min.y}, {area_.max.x, placed[i].rect.max.y}};
          Ui line(context, row, arabic ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                  std::to_string(i));
          show_bidi_label(line, lines[i], c.rtl[i] != (flipped == i), font_, LabelTone::Normal,
                          right ? BidiAlign::Right : BidiAlign::Left);
        }
      }));
    };
    EXPECT_TRUE(same_quads(drawn, reference(std::nullopt, arabic)));
    // Shows that the match above means something: if a flipped line gave the same glyphs, a wrong
    // direction could pass unnoticed.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_FALSE(same_quads(drawn, reference(i, arabic))) << "line " << i;
    }
    EXPECT_FALSE(same_quads(drawn, reference(std::nullopt, !arabic))) << "the other alignment";
  }
}

TEST_F(ProductTextWidgetsTest, BlankTextsDrawAndTakeNothing) {
  // Besides spaces, tabs and line ends, the last text holds a no-break space, U+00A0, which counts
  // as blank too.
  for (const char* text : {"", " ", "\n", " \t\r\n\u00A0\n\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    Rect taken;
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      show_paragraphs(ui, text, font_, LabelTone::Normal);
      // `substr(0, 0)` is empty in every round, so the fact line is tried with no text at all. It
      // shares the `Ui` with the paragraphs, and `taken` therefore covers both.
      show_in_reading_order(ui, std::string_view(text).substr(0, 0));
      taken = ui.min_rect();
    });
    EXPECT_TRUE(frames_.widget_log().records().empty());
    EXPECT_TRUE(testing::glyph_quads(list).empty());
    EXPECT_FLOAT_EQ(taken.width(), 0);
    EXPECT_FLOAT_EQ(taken.height(), 0);
  }
}

// The text is cut at the middle dots, and each dot becomes a label of its own, which makes five.
// The log keeps reading order in both languages; in Arabic each piece must lie to the left of the
// one before it, although the caller's `Ui` reads from the left.
TEST_F(ProductTextWidgetsTest, TheFactLineFillsARowFromTheInterfacesStartEdge) {
  const std::string text = "Qorvel Studio \u00B7 2.4.1 \u00B7 Installed";
  for (const char* code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    InterfaceLanguage language(code);
    const bool arabic = std::string_view(code) == "ar";
    Rect taken;
    frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      show_in_reading_order(ui, text);
      taken = ui.min_rect();
    });
    const auto records = frames_.widget_log().records();
    ASSERT_EQ(labels_of(frames_.widget_log()),
              (std::vector<std::string>{"Qorvel Studio", "\u00B7", "2.4.1", "\u00B7", "Installed"}));
    if (arabic) {
      EXPECT_FLOAT_EQ(records[0].rect.max.x, area_.max.x);
    } else {
      EXPECT_FLOAT_EQ(records[0].rect.min.x, area_.min.x);
    }
    for (std::size_t i = 1; i < records.size(); ++i) {
      if (arabic) {
        EXPECT_LE(records[i].rect.max.x, records[i - 1].rect.min.x) << i;
      } else {
        EXPECT_GE(records[i].rect.min.x, records[i - 1].rect.max.x) << i;
      }
      // Centred on the row's middle line.
      EXPECT_NEAR(records[i].rect.center().y, area_.min.y + frames_.style().spacing.interact_size.y / 2, 0.5F) << i;
    }
    EXPECT_FLOAT_EQ(taken.width(), area_.width());
    EXPECT_FLOAT_EQ(taken.height(), frames_.style().spacing.interact_size.y);
  }
}

TEST_F(ProductTextWidgetsTest, TheStatusNoteShowsAFailedLookupUnlessTheBuildIsBlocked) {
  const ProductRow base{&test::test_products()[0]};
  // The message carries an English and an Arabic wording around " / ", and the note shows the one
  // that fits the interface. German gets the English wording.
  const LatestRelease failed{LatestRelease::Failed{"Lookup failed / \u062A\u0639\u0630\u0631 \u0627\u0644\u0628\u062D\u062B"}};
  // The choice is made line by line: the first line is cut at its " / ", while "Try later" has
  // none and is shown whole.
  const LatestRelease two_lines{LatestRelease::Failed{"Offline / \u063A\u064A\u0631 \u0645\u062A\u0635\u0644\nTry later"}};
  const LatestRelease none{LatestRelease::NoRelease{}};
  const LatestRelease with_asset{test::release("Foo", "2.1.0", {test::asset("foo.AppImage")})};
  struct Case {
    const char* name;
    bool publishable;
    const LatestRelease* latest;
    // Three states: empty leaves the row without a channel answer, false gives it an answer that
    // does not block, and true one that does.
    std::optional<bool> blocked;
    const char* language;
    std::vector<std::string> lines;
  };
  // A note appears only when the lookup failed, the profile is publishable and no answer blocks
  // the build. The rows without lines each break at least one of these conditions.
  const Case cases[] = {
      {"failed", true, &failed, std::nullopt, "en", {"Lookup failed"}},
      {"failed, in Arabic", true, &failed, std::nullopt, "ar", {"\u062A\u0639\u0630\u0631 \u0627\u0644\u0628\u062D\u062B"}},
      {"failed, answer not blocking", true, &failed, false, "de", {"Lookup failed"}},
      {"failed, two lines", true, &two_lines, std::nullopt, "en", {"Offline", "Try later"}},
      {"failed, build blocked", true, &failed, true, "en", {}},
      {"no release", true, &none, std::nullopt, "en", {}},
      {"no release, answer blocking", true, &none, true, "en", {}},
      {"a release", true, &with_asset, std::nullopt, "en", {}},
      {"no answer yet", true, nullptr, std::nullopt, "en", {}},
      {"failed, profile not publishable", false, &failed, std::nullopt, "en", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `show_status_note` receives only the `Ui` and the row, so the publishable flag reaches it
    // through the profile set up here, which has to stay in place until the frame is drawn.
    test::TestCatalogue catalogue(test::small_profile(c.publishable));
    InterfaceLanguage language(c.language);
    ProductRow row = base;
    if (c.latest != nullptr) row.latest = *c.latest;
    if (c.blocked) row.channel_answer = ChannelAnswer{{}, *c.blocked};
    Rect taken;
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      show_status_note(ui, row);
      taken = ui.min_rect();
    });
    EXPECT_EQ(labels_of(frames_.widget_log()), c.lines);
    const auto quads = testing::glyph_quads(list);
    // Without a note there must be neither glyphs nor height. The `continue` also keeps the code
    // below from reading the first record of an empty log.
    if (c.lines.empty()) {
      EXPECT_TRUE(quads.empty());
      EXPECT_FLOAT_EQ(taken.height(), 0);
      continue;
    }
    // Weak text in the proportional family at 13 points.
    ASSERT_FALSE(quads.empty());
    for (const auto& q : quads) EXPECT_EQ(q.colour, to_straight_u32(frames_.style().visuals.weak_text_color));
    const auto& first = frames_.widget_log().records()[0];
    const bool rtl = paragraph_reads_right_to_left(c.lines[0], std::string_view(c.language) == "ar");
    // Lays out the first line again with the direction it should have and the area's width, so the
    // expected size comes from the text engine and not from fixed numbers.
    const BidiLayout expected = layout_bidi_text(frames_.engine(), c.lines[0], rtl,
                                                 FontId{13, std::string(kProportionalFamily)}, area_.width());
    EXPECT_FLOAT_EQ(first.rect.width(), expected.width);
    EXPECT_FLOAT_EQ(first.rect.height(), expected.height);
  }
}

// A click on the button opens the page through the real xdg-open, which
// hands it to the stand-in browser.
class ProductPageButtonThreads : public ::testing::Test {
 protected:
  // Declared before `frames_`, so the environment that leads to the recording script is in place
  // before the frames exist and lasts until they are gone.
  testing::RecordingBrowser browser_;
  WidgetFrames frames_;
  test::TestCatalogue catalogue_{test::small_profile(true)};
  const Rect area_{{100, 100}, {700, 300}};
};

// Each case draws once to find the button, then hovers, presses and releases. Arabic gets an
// address with a language segment, while German shares the English form. An id that matches no
// product leads to the launcher's page.
TEST_F(ProductPageButtonThreads, AClickOpensThePageForTheInterfaceLanguageAndHoveringOpensNothing) {
  struct Case {
    const char* id;
    const char* language;
    std::string label;
    std::string url;
  };
  const Case cases[] = {
      {"foo", "en", "Product page", "https://qorvel.com/products/foo/"},
      {"foo", "ar", "\u0635\u0641\u062D\u0629 \u0627\u0644\u0645\u0646\u062A\u062C", "https://qorvel.com/ar/products/foo/"},
      {"qostudio", "de", "Produktseite", "https://qorvel.com/products/qostudio/"},
      {"qostudio", "ar", "\u0635\u0641\u062D\u0629 \u0627\u0644\u0645\u0646\u062A\u062C",
       "https://qorvel.com/ar/products/qostudio/"},
      {"not-a-product", "en", "Product page", "https://qorvel.com/products/qolauncher/"},
  };
  // Grows from case to case, because the browser's record is appended to and never cleared: after
  // the second case it must hold both calls in order.
  std::string expected;
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.language);
    InterfaceLanguage language(c.language);
    std::vector<Response> responses;
    auto draw = [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight, "page");
      // Every frame adds a response, so `back()` is the one from the latest frame.
      responses.push_back(show_product_page_button(ui, c.id));
    };
    // Puts a second between this case's click and the previous one, as both fall on a button in
    // the same area.
    frames_.advance_time(1);
    frames_.frame({}, draw);
    const auto& records = frames_.widget_log().records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].info, (WidgetInfo{WidgetKind::Button, c.label, true, std::nullopt}));
    EXPECT_GE(records[0].rect.height(), 28);
    const ImVec2 on = centre_of(responses.back().rect);
    frames_.settled_frame({on, false}, draw);
    EXPECT_TRUE(responses.back().hovered);
    // Reads the record at once without waiting. A call that arrives later would still show up as
    // an extra entry in the comparison after the click.
    EXPECT_EQ(browser_.record(), expected) << "hovering opened something";
    frames_.frame({on, true}, draw);
    frames_.frame({on, false}, draw);
    // The click is reported in the frame of the release. Ending the test here avoids waiting 20
    // seconds for a call that would not come.
    ASSERT_TRUE(responses.back().clicked);
    ++calls;
    // The 1 is the number of arguments, not a running number: the browser must receive the address
    // and nothing else.
    expected += "call 1\narg " + c.url + "\n";
    EXPECT_EQ(browser_.recorded(calls), expected);
  }
}

}  // namespace
}  // namespace qo::ui
