// The About dialog's body and the build badges as they reach the screen in
// English, Arabic and Japanese, light and dark: the main page in its final
// state (reduced motion) and 0.95 s after opening, the notices page, and the
// two badges with the findings' tooltip shown. Times come from the window
// state's clock, never the toolkit's, so each picture is the same every run.
// Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "testing/ui_screens.h"
#include "ui/shell/about.h"
#include "ui/shell/build_badge.h"
#include "ui/state/hand_over.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

constexpr int kWidth = 620;
constexpr int kHeight = 560;
constexpr float kMargin = 20;
constexpr double kOpenedAt = 40;

using qo::testing::SheetCase;

enum class AboutView { Still, Moving, Notices };

struct AboutCase {
  AboutView view;
  const char* name;
};

class AboutSheet : public ::testing::TestWithParam<std::tuple<AboutCase, SheetCase>> {};

TEST_P(AboutSheet, MatchesItsReviewedPicture) {
  const auto& [view, c] = GetParam();
  test::StateRig state(test::small_profile(true));
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  UiApp& app = state.app;
  app.settings.qorvel.reduce_motion = view.view == AboutView::Still;
  // The dialog's screen: 660 wide gives the body its full 580.
  state.input.screen = {0, 0, 660, kHeight + 80};
  state.input.time = kOpenedAt;
  state.context.begin_frame(state.input);
  open_about_modal(app, state.context);
  state.input.time = kOpenedAt + 0.95;
  if (view.view == AboutView::Notices) state.context.store().put(kAboutAnimationKey, AboutAnimation{kOpenedAt, true});

  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  const qo::testing::Screen screen =
      rig.render({.prepare = [&] { stack.prepare(); },
                  .draw =
                      [&] {
                        stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
                        state.context.begin_frame(state.input);
                        const Rect area{{kMargin, kMargin}, {kWidth - kMargin, kHeight - kMargin}};
                        Ui column(stack.context, area, rtl ? ColumnAlign::Right : ColumnAlign::Left, "about");
                        bool close = false;
                        about_modal(column, close, app, state.context);
                        ImGui::End();
                      },
                  .after_render = [&] { stack.after_render(); }},
                 3, stack.background());
  qo::testing::expect_screen(std::string("about-") + view.name + "-" + qo::testing::sheet_case_name(c), screen);
}

constexpr AboutCase kAboutCases[] = {
    {AboutView::Still, "still"}, {AboutView::Moving, "moving"}, {AboutView::Notices, "notices"}};

INSTANTIATE_TEST_SUITE_P(ViewsLanguagesAndThemes, AboutSheet,
                         ::testing::Combine(::testing::ValuesIn(kAboutCases),
                                            ::testing::ValuesIn(qo::testing::kSheetCases)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).name) +
                                              qo::testing::sheet_case_name(std::get<1>(info.param));
                           std::erase(name, '-');
                           return name;
                         });

class BuildBadgeSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(BuildBadgeSheet, MatchesItsReviewedPicture) {
  constexpr int kBadgeWidth = 420;
  constexpr int kBadgeHeight = 170;
  const SheetCase& c = GetParam();
  test::StateRig state(test::small_profile(true));
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  ProductRow blocked{&test::test_products()[0]};
  blocked.latest = LatestRelease{test::release("Foo", "2.1.0", {test::asset("foo-2.1.0.AppImage")})};
  blocked.channel_answer = ChannelAnswer{
      {{"Needs glibc 2.38 or newer (this computer has 2.36).", "يحتاج glibc 2.38 أو أحدث (في هذا الحاسوب 2.36)."},
       {"Built for x86-64 v3 processors only.", "مبني لمعالجات x86-64 v3 فقط."}},
      true};
  ProductRow warning = blocked;
  warning.channel_answer->blocked = false;

  qo::testing::ScreenRig rig(kBadgeWidth, kBadgeHeight);
  testing::SheetStack stack(c.language, c.dark);
  // Both badges side by side from the reading side at the top, and one more
  // blocked badge at the bottom with the pointer on it, whose tooltip has no
  // room below and stays clear of the top row.
  constexpr float kHoveredTop = kBadgeHeight - 28.0F;
  const ImVec2 pointer(rtl ? kBadgeWidth - 20.0F : 20.0F, kHoveredTop + 6);
  const qo::testing::Screen screen = rig.render(
      {.prepare = [&] { stack.prepare(); },
       .draw =
           [&] {
             stack.begin_window(static_cast<float>(kBadgeWidth), static_cast<float>(kBadgeHeight));
             const LayoutDirection direction = rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
             Ui row(stack.context, {{12, 12}, {kBadgeWidth - 12.0F, 40}}, direction, "badges");
             row.set_item_spacing(24);
             build_status_badge(row, blocked);
             build_status_badge(row, warning);
             Ui hovered(stack.context, {{12, kHoveredTop}, {kBadgeWidth - 12.0F, kBadgeHeight - 4.0F}}, direction,
                        "hovered");
             build_status_badge(hovered, blocked);
             ImGui::End();
           },
       .after_render = [&] { stack.after_render(); }},
      3, stack.background(), pointer);
  qo::testing::expect_screen("build-badges-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, BuildBadgeSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
