// The launcher's own update in the page design as it reaches the screen in
// English, Arabic and Japanese, light and dark: the two rows idle, during a
// download of known size and while waiting for other installs, then the
// notice of an update that did not finish. Each piece stands in the tinted
// box the catalogue body draws around it. Compared pixel for pixel with
// reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>

#include "native/backend/events.h"
#include "testing/ui_screens.h"
#include "ui/shell/launcher_update.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

constexpr int kWidth = 640;
constexpr float kMargin = 12;
constexpr float kPadding = 12;
constexpr float kRowsHeight = 92;
constexpr float kFailureHeight = 132;
constexpr float kGap = 10;

using qo::testing::SheetCase;

class LauncherUpdateSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(LauncherUpdateSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  test::StateRig state(test::small_profile(true));
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  UiApp& app = state.app;
  app.can_self_update = true;
  core::Release offer = test::release("Qorvel Launcher", "0.6.0");
  offer.html_url = "https://example.com/releases/0.6.0";
  const native::backend::event::SelfUpdateFailedEarlier failure{
      "The installer stopped before it finished. / توقف المثبّت قبل أن ينتهي.", "0.6.0",
      "/home/user/.cache/qolauncher/installer.AppImage", 1603};

  const std::optional<native::InstallProgress> states[] = {std::nullopt, native::Downloading{20'971'520, 52'428'800},
                                                           native::Waiting{}};
  const int height = static_cast<int>(2 * kMargin + 3 * (kRowsHeight + kGap) + kFailureHeight);
  qo::testing::ScreenRig rig(kWidth, height);
  testing::SheetStack stack(c.language, c.dark);

  // One tinted box from `top`, `box_height` high, its content in a column
  // against the reading side.
  const auto boxed = [&](float top, float box_height, const std::function<void(Ui&)>& body) {
    const Rect box{{kMargin, top}, {static_cast<float>(kWidth) - kMargin, top + box_height}};
    Ui outer(stack.context, box, ColumnAlign::Left, "box" + std::to_string(top));
    outer.painter().rect(box, CornerRadius::same(10), palette_in_force(outer).accent_soft, Stroke{});
    Ui inner(stack.context, box.expand(-kPadding), rtl ? ColumnAlign::Right : ColumnAlign::Left,
             "content" + std::to_string(top));
    body(inner);
  };

  const qo::testing::Screen screen =
      rig.render({.prepare = [&] { stack.prepare(); },
                  .draw =
                      [&] {
                        stack.begin_window(static_cast<float>(kWidth), static_cast<float>(height));
                        float top = kMargin;
                        for (const auto& progress : states) {
                          app.self_update_progress = progress;
                          boxed(top, kRowsHeight, [&](Ui& ui) { show_launcher_update_rows(ui, app, offer, rtl); });
                          top += kRowsHeight + kGap;
                        }
                        boxed(top, kFailureHeight, [&](Ui& ui) { show_self_update_failure(ui, app, failure, !rtl); });
                        ImGui::End();
                      },
                  .after_render = [&] { stack.after_render(); }},
                 3, stack.background());
  qo::testing::expect_screen("launcher-update-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, LauncherUpdateSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
