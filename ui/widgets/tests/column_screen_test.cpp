// A list laid out top to bottom, as the side bar and the settings page lay
// theirs: against the left edge in English and the right edge in Arabic,
// light and dark, with a row of badges inside it and the social links
// standing in a column of their own (in the right-aligned one, last link
// first). Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <string>

#include "testing/ui_screens.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/images/cache.h"
#include "ui/images/textures.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/social_links.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;
using qo::testing::SheetCase;

constexpr int kWidth = 320;
constexpr int kHeight = 420;
constexpr float kMargin = 12;

const core::SocialLink kLinks[] = {{"X", "https://x.example/qorvel"},
                                   {"YouTube", "https://video.example/@qorvel"},
                                   {"LinkedIn", "https://work.example/company/qorvel"}};

void draw_list(Ui& column, const Palette& palette) {
  const bool rtl = interface_reads_right_to_left();
  const BidiAlign align = rtl ? BidiAlign::Right : BidiAlign::Left;
  const FontId heading{13, std::string(kSemiboldFamily)};
  const FontId entry{15, std::string(kMediumFamily)};
  column.set_item_spacing(4);
  show_bidi_label(column, translate("Categories"), rtl, heading, LabelTone::Weak, align);
  for (const char* text : {"Home", "Installed", "Updates", "Hidden"}) {
    show_bidi_label(column, translate(text), rtl, entry, LabelTone::Normal, align);
  }
  show_bidi_button(column, translate("Check for updates"), rtl, BidiButtonKind::Standard, 0, 0);
  column.add_row({column.available_width(), 36}, CrossAlign::Center, [&](Ui& row) {
    show_pill(row, translate("New"), palette.accent, palette.on_accent);
    show_badge(row, translate("Installed"), palette.text);
  });
  show_action_button(column, translate("Later"), ButtonKind::Secondary, 120);
  column.add_column({24, 0}, rtl ? ColumnAlign::Right : ColumnAlign::Left, [](Ui& links) {
    links.set_item_spacing(0);
    show_social_links(links, kLinks, 16);
  });
}

class ColumnSheetThreads : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ColumnSheetThreads, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  ASSERT_EQ(rtl, std::string_view(c.language) == "ar");

  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  ImageCache images(make_gl_image_uploader(), [] {});
  stack.context.set_images(&images);
  const Palette& palette = palette_for(c.dark);
  bool right_to_left = !rtl;
  const qo::testing::Sheet sheet{
      .prepare =
          [&] {
            images.upload();
            stack.prepare();
          },
      .draw =
          [&] {
            stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
            Ui column(stack.context, {{kMargin, kMargin}, {kWidth - kMargin, kHeight - kMargin}},
                      rtl ? ColumnAlign::Right : ColumnAlign::Left, "list");
            right_to_left = column.prefers_right_to_left();
            draw_list(column, palette);
            ImGui::End();
          },
      .after_render = [&] { stack.after_render(); }};
  // The first frames ask for the logos, which decode on a worker.
  rig.render(sheet, 2, stack.background());
  ASSERT_TRUE(images.wait_until_idle(20s));
  const qo::testing::Screen screen = rig.render(sheet, 3, stack.background());
  EXPECT_EQ(right_to_left, rtl);
  qo::testing::expect_screen("column-" + qo::testing::sheet_case_name(c), screen);
}

constexpr SheetCase kCases[] = {{"en", false}, {"en", true}, {"ar", false}, {"ar", true}};
INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, ColumnSheetThreads, ::testing::ValuesIn(kCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
