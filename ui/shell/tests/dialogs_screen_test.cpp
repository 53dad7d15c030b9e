// The window's dialogs as they reach the screen in English, Arabic and
// Japanese, light and dark, in both designs: each dialog over its own
// window-sized cell of one sheet (the feed notice with a link, the release
// notes over a 50-line note, the uninstall question, the launcher update,
// the Settings dialog's shell and About, its logo at rest). Compared pixel
// for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/images/textures.h"
#include "ui/shell/dialogs.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;
using qo::testing::SheetCase;

// Six cells in three columns and two rows, each 560 by 520, give a sheet of 1680 by 1040. A
// seventh dialog would need another row, or it would be drawn below the sheet's edge.
constexpr int kColumns = 3;
constexpr int kRows = 2;
constexpr float kCellWidth = 560;
constexpr float kCellHeight = 520;
constexpr int kWidth = static_cast<int>(kColumns * kCellWidth);
constexpr int kHeight = static_cast<int>(kRows * kCellHeight);

// One heading and items numbered 1 to 50, far more than a 520-high cell can hold, so the picture
// covers notes longer than their card.
std::string fifty_line_note() {
  std::string notes = "## What changed\n";
  for (int i = 1; i <= 50; ++i) {
    notes += "- Change number " + std::to_string(i) + " makes the app a little better\n";
  }
  return notes;
}

core::Release launcher_offer() {
  core::Release offer = test::release("Qorvel Launcher", "0.6.0");
  offer.tag = "0.6.0";
  offer.html_url = "https://example.com/releases/0.6.0";
  return offer;
}

// `publishable` picks the design twice: through the profile the state is built from, and through
// the prefix of the picture's name.
struct DialogsCase {
  SheetCase sheet;
  bool publishable;
};

// Names both the picture and the test. The prefix keeps the two designs of one language and theme
// apart.
std::string case_name(const DialogsCase& c) {
  return std::string(c.publishable ? "page-" : "classic-") + qo::testing::sheet_case_name(c.sheet);
}

class DialogsSheetThreads : public ::testing::TestWithParam<DialogsCase> {};

// Draws the whole sheet in two rounds of three frames and compares the last screen of the second
// round with the stored picture.
TEST_P(DialogsSheetThreads, MatchesItsReviewedPicture) {
  const DialogsCase& c = GetParam();
  test::StateRig state(test::small_profile(c.publishable));
  const test::InterfaceLanguage language(c.sheet.language);
  UiApp& app = state.app;
  app.local_state_supported = true;
  // This notice waits in the state during every cell, but it shows in the first one, where no
  // modal is set.
  app.feed_notices_extra = {test::feed_alert("maintenance", "Scheduled maintenance",
                                             "The download channel pauses tonight from 22:00 to 23:00 UTC. Installs "
                                             "that are running then finish afterwards.",
                                             "https://example.com/status")};
  core::Release notes = test::release("Foo", "2.1.0");
  notes.notes = fifty_line_note();
  // A fixed number and not the current time, so that the picture cannot change from one day to the
  // next.
  notes.published_at = 1'780'000'000;
  notes.html_url = "https://example.com/foo/releases/2.1.0";
  state.row("foo").latest = LatestRelease{notes};
  native::install::InstalledCopy package = test::installed_copy("2.0.0");
  package.kind = native::install::CopyKind::DebianPackage;
  state.row("bar").installed = package;
  // About's logo at rest, as reduced motion draws it.
  app.settings.qorvel.reduce_motion = true;

  // Each cell's dialog, in the order of the cells.
  const std::vector<std::function<void()>> cells = {
      [&] { app.modal.reset(); },
      [&] { app.modal = modal::Notes{"foo"}; },
      [&] { app.modal = modal::Uninstall{"bar"}; },
      [&] { app.modal = modal::LauncherUpdate{launcher_offer()}; },
      [&] { app.modal = modal::Settings{}; },
      [&] { app.modal = modal::About{}; },
  };

  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.sheet.language, c.sheet.dark);
  // Declared after the rig and the stack, so it is destroyed before them.
  ImageCache images(make_gl_image_uploader(), [] {});
  stack.context.set_images(&images);
  const qo::testing::Sheet sheet{.prepare =
                                     [&] {
                                       // Images go up before the frame is drawn. This is how logos
                                       // that finished decoding between the two rounds get into
                                       // the second.
                                       images.upload();
                                       stack.prepare();
                                     },
                                 .draw =
                                     [&] {
                                       // The sheet-wide window is ended at once with nothing in
                                       // it. The dialogs that follow are placed by the rectangle
                                       // each call passes.
                                       stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
                                       ImGui::End();
                                       // Called once for the frame and not once per cell: the six
                                       // dialogs share one state, one context and one input.
                                       state.context.begin_frame(state.input);
                                       for (std::size_t i = 0; i < cells.size(); ++i) {
                                         // Cells fill row by row. Cell 4 has 4 % 3 = 1 and 4 / 3 =
                                         // 1, so its corner is at (560, 520).
                                         const float x = static_cast<float>(i % kColumns) * kCellWidth;
                                         const float y = static_cast<float>(i / kColumns) * kCellHeight;
                                         // Sets `app.modal` just before `show_modal` reads it. All
                                         // cells share the one field, so each entry has to write
                                         // it, even the first, which clears what the last cell of
                                         // the previous frame left.
                                         cells[i]();
                                         show_modal(app, state.context, stack.context, state.platform,
                                                    Rect::from_min_size({x, y}, {kCellWidth, kCellHeight}));
                                       }
                                     },
                                 .after_render = [&] { stack.after_render(); }};
  // The first frames size the cards and ask for the logos, which decode on
  // a worker.
  rig.render(sheet, 3, stack.background());
  // Stops the test if the logos take longer than 20 seconds, since a picture taken without them
  // would differ for the wrong reason.
  ASSERT_TRUE(images.wait_until_idle(20s));
  const qo::testing::Screen screen = rig.render(sheet, 3, stack.background());
  qo::testing::expect_screen("dialogs-" + case_name(c), screen);
}

// Each sheet case appears twice, first in the publishable design and then in the classic one.
std::vector<DialogsCase> dialogs_cases() {
  std::vector<DialogsCase> out;
  for (const bool publishable : {true, false}) {
    for (const SheetCase& s : qo::testing::kSheetCases) out.push_back({s, publishable});
  }
  return out;
}

// GoogleTest does not accept hyphens in a parameter's name, so they are dropped here, while the
// picture's name keeps them. Names must still differ without their hyphens, or registration fails.
struct DialogsCaseName {
  std::string operator()(const ::testing::TestParamInfo<DialogsCase>& info) const {
    std::string name = case_name(info.param);
    std::erase(name, '-');
    return name;
  }
};

INSTANTIATE_TEST_SUITE_P(DesignsLanguagesAndThemes, DialogsSheetThreads, ::testing::ValuesIn(dialogs_cases()),
                         DialogsCaseName());

}  // namespace
}  // namespace qo::ui
