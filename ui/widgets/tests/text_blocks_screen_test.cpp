// Release notes and a text block as the details drawer shows them: downloaded
// notes with a heading, bullets with and without a change link, a plain line
// and the full changelog link, then the sentence shown for a release without
// notes, then a product's own text in the interface language (two heading
// levels, a paragraph of several lines, bullets). Arabic reads from the
// right, bullets at the right. Compared pixel for pixel with reviewed
// pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <string_view>

#include "testing/ui_screens.h"
#include "ui/design/palette.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_blocks.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

using qo::testing::SheetCase;

// The window's size and the margins leave the drawer column 448 wide, from x 16 to 464, and 608
// high.
constexpr int kWidth = 480;
constexpr int kHeight = 640;
constexpr float kMargin = 16;
constexpr float kSectionGap = 14;

// The same English notes are shown in every language. They use both bullet marks, "-" and "*"; the
// first bullet ends in "in" and an address, the second has no address.
constexpr std::string_view kNotes =
    "## Qorvel Studio 2.1\n"
    "- Projects open twice as fast in https://example.org/pull/42\n"
    "* Fixed a crash when saving to a full disk\n"
    "\n"
    "Thanks to everyone who reported bugs.\n"
    "**Full Changelog**: https://example.org/compare/v2.0...v2.1\n";

// Picks the product's text by language code; a code other than "ar" and "ja" gets the English
// text. The views point at string literals, so they stay valid after the return. In each text two
// lines follow one another without a blank line between them, so that they form one paragraph.
std::string_view product_text(std::string_view language) {
  if (language == "ar") {
    return "# \u0645\u0627 \u0627\u0644\u062C\u062F\u064A\u062F \u0641\u064A "
           "Qorvel Studio 3\n"
           "\u0645\u062D\u0631\u0631 \u0623\u0633\u0631\u0639 "
           "\u0644\u0644\u0645\u0634\u0627\u0631\u064A\u0639 "
           "\u0627\u0644\u0643\u0628\u064A\u0631\u0629.\n"
           "\u064A\u0641\u062A\u062D "
           "\u0627\u0644\u0645\u0644\u0641\u0627\u062A \u0641\u064A "
           "\u0646\u0635\u0641 "
           "\u0627\u0644\u0648\u0642\u062A.\n"
           "\n"
           "## \u0627\u0644\u062A\u063A\u064A\u064A\u0631\u0627\u062A\n"
           "- \u062A\u064F\u0641\u062A\u062D "
           "\u0627\u0644\u0645\u0634\u0627\u0631\u064A\u0639 "
           "\u0628\u0633\u0631\u0639"
           "\u0629 \u0623\u0643\u0628\u0631\n"
           "- \u0633\u0645\u0629 \u062F\u0627\u0643\u0646\u0629 "
           "\u062C\u062F\u064A\u062F\u0629\n";
  }
  if (language == "ja") {
    return "# Qorvel Studio 3 \u306E\u65B0\u6A5F\u80FD\n"
           "\u5927\u304D\u306A\u30D7\u30ED\u30B8\u30A7\u30AF\u30C8\u5411\u3051"
           "\u306E\u9AD8\u901F\u306A"
           "\u30A8\u30C7\u30A3\u30BF\u30FC\u3002\n"
           "\u30D5\u30A1\u30A4\u30EB\u3092\u534A\u5206\u306E\u6642\u9593\u3067"
           "\u958B\u304D\u307E\u3059\u3002\n"
           "\n"
           "## \u5909\u66F4\u70B9\n"
           "- "
           "\u30D7\u30ED\u30B8\u30A7\u30AF\u30C8\u304C\u3088\u308A\u901F\u304F"
           "\u958B\u304D\u307E\u3059\n"
           "- \u65B0\u3057\u3044\u30C0\u30FC\u30AF\u30C6\u30FC\u30DE\n";
  }
  return "# What's new in Qorvel Studio 3\n"
         "A faster editor for large projects.\n"
         "It opens files in half the time.\n"
         "\n"
         "## Changes\n"
         "- Projects open faster\n"
         "- A new dark theme\n";
}

class TextBlocksSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(TextBlocksSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  // Sets the interface language until the test ends. It has to stand before the direction is read
  // and before anything is drawn.
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  // Stops at once when the language did not take hold, since a picture drawn in the wrong
  // direction would say nothing about the text blocks.
  ASSERT_EQ(rtl, std::string_view(c.language) == "ar");

  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  const Palette& palette = palette_for(c.dark);
  // The callbacks capture by reference, so the stack, the palette and the direction have to
  // outlive the render call below.
  const qo::testing::Sheet sheet{
      .prepare = [&] { stack.prepare(); },
      .draw =
          [&] {
            stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
            // The drawer's column, against the right edge in Arabic.
            Ui column(stack.context, {{kMargin, kMargin}, {kWidth - kMargin, kHeight - kMargin}},
                      rtl ? ColumnAlign::Right : ColumnAlign::Left, "drawer");
            release_notes_view(column, kNotes);
            const auto divider = [&] {
              const Response gap = column.allocate_exact_size({column.available_width(), kSectionGap}, Sense::Hover);
              column.painter().line_segment({gap.rect.min.x, gap.rect.center().y},
                                            {gap.rect.max.x, gap.rect.center().y}, Stroke{1, palette.divider});
            };
            divider();
            // Empty notes bring out the sentence for a release without notes.
            release_notes_view(column, "");
            divider();
            // Only this part's source text changes with the language.
            show_text_block(column, product_text(c.language));
            // Closes the window opened at the top of this callback; each Begin of the toolkit
            // needs its End in the same frame.
            ImGui::End();
          },
      .after_render = [&] { stack.after_render(); }};
  const qo::testing::Screen screen = rig.render(sheet, 3, stack.background());
  // The case's name is part of the picture's name, so each language and theme is compared with a
  // picture of its own.
  qo::testing::expect_screen("text-blocks-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, TextBlocksSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
