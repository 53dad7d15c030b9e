// The action row as it reaches the screen in English, Arabic and Japanese,
// light and dark: every kind of running job, a kept download, and a running
// app with its notice in three states; then the context menus of an
// installed and of a missing app. Compared pixel for pixel with reviewed
// pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/shell/action_row.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

using qo::testing::SheetCase;
namespace event = native::backend::event;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr float kMargin = 12;
constexpr float kColumnWidth = 360;
constexpr float kRowHeight = 36;
// 3 * 12 + 2 * 360 = 756: two columns with a margin on each side and one between them.
constexpr int kRowsWidth = static_cast<int>(3 * kMargin + 2 * kColumnWidth);
// Less the two margins, 356 remain. The eight job rows take 8 * 36 = 288 of that, which leaves 68
// for the gaps between them.
constexpr int kRowsHeight = 380;
constexpr float kMenuRowWidth = 300;
constexpr int kMenusWidth = 880;
// The first row spans 12 to 312, so the second starts 68 further on and its menu has room of its
// own.
constexpr float kSecondMenuRow = 380;
constexpr int kMenusHeight = 330;

// A row as it stands before anything is installed: local state known, and release 2.1.0 with one
// file named after the product's id. The other rows are built from it. `index` has to lie within
// app.products.
ProductRow offered(const UiApp& app, std::size_t index) {
  ProductRow row{app.products[index].product};
  row.local_state_known = true;
  const std::string id(row.id());
  row.latest = LatestRelease{test::release(row.product->name, "2.1.0", {test::asset(id + "-2.1.0-linux-x86_64.AppImage")})};
  return row;
}

// The version decides the case: "2.1.0" equals the release on offer, so there is nothing to
// update, while "2.0.0" leaves an update that `waits` marks as held up by the open app.
ProductRow running(const UiApp& app, std::optional<std::string_view> installed, bool waits) {
  ProductRow row = offered(app, 0);
  row.installed = test::installed_copy(installed);
  row.open_state = kOpenSwitchable;
  row.open_detail = waits;
  return row;
}

// The status is worked out anew for each row, because the rows differ in state though they share
// one product. The notice goes into the same column, directly under its row.
void draw_rows(Ui& column, UiApp& app, FrameContext& frame, const std::vector<ProductRow>& rows, bool notices) {
  for (const ProductRow& row : rows) {
    const core::ProductStatus status = product_status(row, app.platform_os, app.platform_arch, true);
    column.add_row({kColumnWidth, kRowHeight}, CrossAlign::Center,
                   [&](Ui& line) { action_row(line, app, frame, row, status, true, kColumnWidth); });
    if (notices) open_app_notice(column, app, frame, row);
  }
}

class ActionRowSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ActionRowSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  test::StateRig state(core::BUILTIN_BRAND_PROFILE);
  // Has to stand before the reading direction is asked for, since that depends on the interface
  // language in force.
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  UiApp& app = state.app;

  std::vector<ProductRow> jobs;
  // The order here is the order in the picture, from top to bottom. Both kinds that carry bytes
  // use 20 of 50 MiB, which is 40 %. Adding or moving a job changes the reviewed pictures in all
  // languages and themes.
  for (const native::InstallProgress& p :
       {native::InstallProgress{native::Downloading{20 * kMiB, 50 * kMiB}},
        native::InstallProgress{native::Reconnecting{20 * kMiB, 50 * kMiB}}, native::InstallProgress{native::Verifying{}},
        native::InstallProgress{native::Waiting{}}, native::InstallProgress{native::Installing{}},
        native::InstallProgress{native::Removing{}},
        native::InstallProgress{native::Approval{native::ApprovalReason::RemoveAllUsersCopy}},
        native::InstallProgress{native::InstallerOpen{}}}) {
    jobs.push_back(offered(app, 0));
    jobs.back().progress = p;
  }
  std::vector<ProductRow> others;
  // From the top: a kept download at 40 %, an open app that is up to date, one whose update waits,
  // and the same with the update already downloaded. The last three give the notice its three
  // states.
  others.push_back(offered(app, 0));
  others.back().kept_download = event::PartialBytes{20 * kMiB, 50 * kMiB};
  others.push_back(running(app, "2.1.0", false));
  others.push_back(running(app, "2.0.0", true));
  others.push_back(running(app, "2.0.0", true));
  others.back().download_kept = true;

  qo::testing::ScreenRig rig(kRowsWidth, kRowsHeight);
  testing::SheetStack stack(c.language, c.dark);
  // Both columns have the same size and differ only in their left edge and id. The content is
  // aligned to the side that reading starts from.
  const auto column = [&](float left, std::string_view id) {
    const Rect area{{left, kMargin}, {left + kColumnWidth, static_cast<float>(kRowsHeight) - kMargin}};
    return Ui(stack.context, area, rtl ? ColumnAlign::Right : ColumnAlign::Left, id);
  };
  // The reading side's column holds the jobs.
  const float start = kMargin;
  // 2 * 12 + 360 = 384, so this column ends at 744, one margin short of the sheet's width of 756.
  const float far = 2 * kMargin + kColumnWidth;
  const qo::testing::Screen screen = rig.render(
      {.prepare = [&] { stack.prepare(); },
       .draw =
           [&] {
             stack.begin_window(static_cast<float>(kRowsWidth), static_cast<float>(kRowsHeight));
             // In Arabic the two places are swapped: the jobs stand at 384 and the others at 12.
             Ui first = column(rtl ? far : start, "jobs");
             draw_rows(first, app, state.context, jobs, false);
             Ui second = column(rtl ? start : far, "others");
             draw_rows(second, app, state.context, others, true);
             ImGui::End();
           },
       .after_render = [&] { stack.after_render(); }},
      3, stack.background());
  qo::testing::expect_screen("action-row-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, ActionRowSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

// Both menus open at once: the missing app's is drawn as a popup above the
// installed app's, which only a sheet does.
class ProductMenuSheet : public ::testing::TestWithParam<SheetCase> {};

// Draws an installed and a missing app side by side and hangs each one's context menu from its own
// "…" button. The places of the buttons are read from the widget log in every frame, so the menus
// follow the row's layout in each language.
TEST_P(ProductMenuSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  test::StateRig state(core::BUILTIN_BRAND_PROFILE);
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  UiApp& app = state.app;
  ProductRow installed = offered(app, 0);
  installed.installed = test::installed_copy("2.1.0");
  installed.rollback_available = true;
  // A different product from the installed one, so the two rows, named by their ids, do not clash.
  const ProductRow missing = offered(app, 1);
  const auto status_of = [&](const ProductRow& row) {
    return product_status(row, app.platform_os, app.platform_arch, true);
  };

  qo::testing::ScreenRig rig(kMenusWidth, kMenusHeight);
  testing::SheetStack stack(c.language, c.dark);
  // Counts the draws, so that the menus are opened in the first one only and merely shown in the
  // later ones.
  int frame = 0;
  const qo::testing::Screen screen = rig.render(
      {.prepare = [&] { stack.prepare(); },
       .draw =
           [&] {
             stack.begin_window(static_cast<float>(kMenusWidth), static_cast<float>(kMenusHeight));
             // The rows stand apart so that each menu hangs clear of the other.
             std::vector<Rect> anchors;
             float left = kMargin;
             // The cast gives both pointers one type; without it the list would mix const and
             // non-const pointers and its type could not be deduced.
             for (const ProductRow* row : {static_cast<const ProductRow*>(&installed), &missing}) {
               // From the right the places are mirrored: the first row starts at 880 - 12 - 300 =
               // 568 and the second at 880 - 380 - 300 = 200.
               const float x = rtl ? static_cast<float>(kMenusWidth) - left - kMenuRowWidth : left;
               const Rect area{{x, kMargin}, {x + kMenuRowWidth, kMargin + kRowHeight}};
               Ui line(stack.context, area, rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                       row->id(), CrossAlign::Center);
               action_row(line, app, state.context, *row, status_of(*row), true, kMenuRowWidth);
               // The menu hangs from the "…" button just drawn.
               Rect more;
               // The log also holds the row drawn before, so the search runs to the end and keeps
               // the last match, which belongs to the row just drawn.
               for (const WidgetRecord& w : stack.context.widget_log().records()) {
                 if (w.info.label == "\u2026") more = w.rect;
               }
               anchors.push_back(more);
               left = kSecondMenuRow;
             }
             // Both ids are taken here in the window, outside any popup. ImGui mixes the current
             // id stack into GetID, so the same call inside the first menu would give another
             // value.
             const ImGuiID first = ImGui::GetID("installed-menu");
             const ImGuiID second = ImGui::GetID("missing-menu");
             // The increment happens in the test itself, so for the rest of the first draw `frame`
             // is 1. That is why the second menu, further down, compares with 1 and not with 0.
             if (frame++ == 0) open_menu_popup(first);
             show_menu_popup(stack.context, first, anchors[0], rtl, 200, [&](Menu& menu) {
               product_context_menu(menu, stack.context, app, installed, status_of(installed), true);
               // Opened from inside the first menu, so that ImGui stacks it on top. Opened beside
               // it at the same level, it would replace the first one.
               if (frame == 1) open_menu_popup(second);
               show_menu_popup(stack.context, second, anchors[1], rtl, 200, [&](Menu& inner) {
                 product_context_menu(inner, stack.context, app, missing, status_of(missing), true);
               });
             });
             ImGui::End();
           },
       .after_render = [&] { stack.after_render(); }},
      4, stack.background());
  qo::testing::expect_screen("product-menus-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, ProductMenuSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
