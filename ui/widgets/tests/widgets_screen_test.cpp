// The shared widgets as they reach the screen, in English, Arabic and
// Japanese, light and dark: each at rest, disabled and under the pointer, in
// three columns, with the catalogues' texts. Every row is drawn with the
// pointer on its own third cell and cut out of that frame, so each row shows
// its hover look (and its tooltip) without the others'. Compared pixel for
// pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/images/cache.h"
#include "ui/images/textures.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/social_links.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"
#include "ui/widgets/window_buttons.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

// Room to the right of the last column and below each row for the tooltips.
constexpr int kWidth = 1100;
constexpr float kRowHeight = 80;
constexpr float kColumnWidth = 290;
constexpr float kMargin = 8;
constexpr float kNoMinimum = std::numeric_limits<float>::quiet_NaN();

using qo::testing::SheetCase;

// One row of the sheet: what each of its three cells draws.
using Row = std::function<void(Ui& cell)>;

core::ProfileProduct wordmark_product() {
  core::ProfileProduct product;
  product.id = "qocanvas";
  product.name = "Canvas Tollen";
  product.dark_color = {0x19, 0x4B, 0x82};
  product.light_color = {0x82, 0xBE, 0xFF};
  return product;
}

const core::SocialLink kLinks[] = {{"X", "https://x.example/qorvel"},
                                   {"YouTube", "https://video.example/@qorvel"},
                                   {"LinkedIn", "https://work.example/company/qorvel"},
                                   {"Instagram", "https://pictures.example/qorvel"},
                                   {"TikTok", "https://short.example/@qorvel"}};

std::vector<Row> rows(const Palette& palette) {
  const core::ProfileProduct product = wordmark_product();
  return {
      [&palette](Ui& ui) {
        show_mono_label(ui, "v2.4.1", palette.muted_text);
        show_pill(ui, translate("New"), palette.accent, palette.on_accent);
        show_badge(ui, translate("Installed"), palette.text);
      },
      [](Ui& ui) { show_fact_row(ui, "01", translate("Version")); },
      [](Ui& ui) {
        const std::string text = "Qorvel Studio \u00B7 2.4.1 \u00B7 " + std::string(translate("Installed"));
        dot_separated_label(ui, text, !interface_reads_right_to_left());
      },
      [&palette, product](Ui& ui) {
        show_job_label(ui, show_display_heading("Studio", palette.strong_text, 24));
        show_product_wordmark(ui, product, 24);
      },
      [](Ui& ui) {
        show_action_button(ui, fill_placeholders(translate("Update all ({count})"), {{"count", "3"}}),
                           ButtonKind::Primary, kNoMinimum);
      },
      [](Ui& ui) { show_action_button(ui, translate("Later"), ButtonKind::Secondary, 120); },
      [](Ui& ui) { show_action_button(ui, translate("Remove"), ButtonKind::Danger, kNoMinimum); },
      [](Ui& ui) {
        show_ghost_button(ui, GhostGlyph::Close, translate("Dismiss"));
        show_ghost_button(ui, GhostGlyph::Pause, translate("Pause download"));
      },
      [](Ui& ui) { show_link_button(ui, translate("Release notes"), "https://example.org/notes"); },
      [](Ui& ui) {
        show_icon_button(ui, "\u2699", translate("Settings"), false, 40);
        show_icon_button(ui, "\u27F3", translate("Check for updates"), true, 40);
      },
      [](Ui& ui) {
        show_toggle_button(ui, translate("Grid"), translate("Grid"), 36, false);
        show_toggle_button(ui, translate("Table"), translate("Table"), 36, true);
      },
      [&palette](Ui& ui) {
        show_progress_bar(ui, kDeterminateProgress, translate("Downloading\u2026"), palette.accent,
                          0.4F, 220);
      },
      [&palette](Ui& ui) {
        show_progress_bar(ui, 0, translate("Downloading\u2026"), palette.success, 0, 220);
      },
      [](Ui& ui) { show_menu_item(ui, "Refresh catalog"); },
      [](Ui& ui) { show_window_buttons(ui, 40); },
      [](Ui& ui) {
        ui.set_item_spacing(0);
        show_social_links(ui, kLinks, 16);
      },
  };
}

class WidgetsSheetThreads : public ::testing::TestWithParam<SheetCase> {};

TEST_P(WidgetsSheetThreads, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  ASSERT_NE(find_language(c.language), nullptr);
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();

  const std::vector<Row> sheet_rows = rows(palette_for(c.dark));
  const int height = static_cast<int>(kRowHeight * static_cast<float>(sheet_rows.size()));
  qo::testing::ScreenRig rig(kWidth, height);
  testing::SheetStack stack(c.language, c.dark);
  UiContext& context = stack.context;
  ImageCache images(make_gl_image_uploader(), [] {});
  context.set_images(&images);

  // Column 0 at rest, 1 disabled, 2 under the pointer, from the left; in
  // Arabic each cell's widgets read from its right edge. A cell is as high
  // as its tallest widget, with room below for a tooltip.
  const LayoutDirection direction = rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
  auto cell_rect = [&](std::size_t row, int column) {
    const float left = kMargin + static_cast<float>(column) * (kColumnWidth + kMargin);
    const float top = static_cast<float>(row) * kRowHeight + 4;
    return Rect{{left, top}, {left + kColumnWidth, top + 40}};
  };
  // The rectangle of the first widget of each row's hovered cell.
  std::vector<std::optional<Rect>> targets(sheet_rows.size());
  bool measuring = false;
  auto draw = [&] {
    stack.begin_window(static_cast<float>(kWidth), static_cast<float>(height));
    for (std::size_t r = 0; r < sheet_rows.size(); ++r) {
      for (int column = 0; column < 3; ++column) {
        Ui cell(context, cell_rect(r, column), direction, std::to_string(r * 3 + column), CrossAlign::Center);
        if (column == 1) cell.disable();
        const std::size_t before = context.widget_log().records().size();
        sheet_rows[r](cell);
        if (measuring && column == 2 && context.widget_log().records().size() > before) {
          targets[r] = context.widget_log().records()[before].rect;
        }
      }
    }
    ImGui::End();
  };
  const std::uint32_t background = stack.background();
  const qo::testing::Sheet sheet{.prepare =
                                     [&] {
                                       images.upload();
                                       stack.prepare();
                                     },
                                 .draw = draw,
                                 .after_render = [&] { stack.after_render(); }};

  // A first pass registers the logos, asks for their sizes and finds the
  // widgets to hover.
  measuring = true;
  rig.render(sheet, 2, background);
  measuring = false;
  ASSERT_TRUE(images.wait_until_idle(20s));

  qo::testing::Screen screen;
  for (std::size_t r = 0; r < sheet_rows.size(); ++r) {
    ASSERT_TRUE(targets[r]) << "row " << r << " drew nothing";
    const Vec2 at = targets[r]->center();
    const qo::testing::Screen frame = rig.render(sheet, 4, background, ImVec2(at.x, at.y));
    if (screen.rgba.empty()) screen = frame;
    const int top = static_cast<int>(static_cast<float>(r) * kRowHeight);
    for (int y = top; y < top + static_cast<int>(kRowHeight) && y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) screen.set_pixel(x, y, frame.pixel(x, y));
    }
  }
  qo::testing::expect_screen("widgets-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, WidgetsSheetThreads, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
