// The "Review updates" body and the first-close notice's body as they reach
// the screen in English, Arabic and Japanese, light and dark: three apps
// (one of them blocked) and the launcher under "Update all", and the
// notice's title, message and buttons. Each stands on a card like the
// dialog's. Compared with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "testing/ui_screens.h"
#include "ui/shell/close_to_tray_notice.h"
#include "ui/shell/review_updates.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

// The card stands this far inside the window, and its content lies kPadding further in.
constexpr float kMargin = 12;
constexpr float kPadding = 16;

using qo::testing::SheetCase;

// A card from `box`, its content in a column against the reading side.
Ui card(testing::SheetStack& stack, const Rect& box, bool rtl, std::string_view id) {
  // The card has a column of its own, with "-card" added to the id so that it differs from the
  // content's. Its background is painted before the content column exists, so the content is drawn
  // over it.
  Ui outer(stack.context, box, ColumnAlign::Left, std::string(id) + "-card");
  const Palette& palette = palette_in_force(outer);
  outer.painter().rect(box, CornerRadius::same(10), palette.background, Stroke{1, palette.scrim});
  // A negative expand shrinks the box by the padding on each side.
  return Ui(stack.context, box.expand(-kPadding), rtl ? ColumnAlign::Right : ColumnAlign::Left, id);
}

// Gives a row an installed 1.0.0 and a latest release 2.0.0, so that it has an update to offer.
// The row's product must be set, since its name is read here. For the id "foo" the asset is
// "foo-2.0.0-linux-x86_64.AppImage".
void make_updatable(ProductRow& row, std::string notes) {
  row.local_state_known = true;
  row.installed = test::installed_copy("1.0.0");
  core::Release r =
      test::release(row.product->name, "2.0.0", {test::asset(std::string(row.id()) + "-2.0.0-linux-x86_64.AppImage")});
  r.notes = std::move(notes);
  row.latest = LatestRelease{std::move(r)};
}

class ReviewUpdatesSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ReviewUpdatesSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  // Margin and padding leave 660 - 2 * (12 + 16) = 604 for the content. The input screen set
  // further down is 64 wider than that, 668.
  constexpr int kWidth = 660;
  constexpr int kHeight = 700;
  test::StateRig state(test::small_profile(true));
  const test::InterfaceLanguage language(c.language);
  // Has to be asked after the language object above is made, because the answer follows the
  // interface language in force.
  const bool rtl = interface_reads_right_to_left();
  UiApp& app = state.app;
  // These notes are a JSON map from language to text, with no Japanese entry, so the Japanese
  // sheet covers a language the map lacks. The next two rows have plain text instead.
  make_updatable(state.row("foo"),
                 R"({"en": "- Faster start\n- Fixes the export", "ar": "- بدء أسرع\n- إصلاح التصدير"})");
  make_updatable(state.row("bar"), "Smaller downloads");
  make_updatable(state.row("baz"), "Reads the new format");
  // This answer is what sets the blocked app apart from the other two.
  state.row("baz").channel_answer = ChannelAnswer{{}, true};
  app.launcher_offer = test::release("Qorvel Launcher", "0.6.0");
  // Writes through the offer, so the line that sets it must come first.
  app.launcher_offer->notes = R"({"en": "Quicker checks", "ar": "فحص أسرع"})";
  app.can_self_update = true;
  // A window whose dialog body fills the card and whose list needs no
  // scrolling.
  state.input.screen = {0, 0, kWidth - 2 * (kMargin + kPadding) + 64, 1100};
  const ReviewRequest request{{"foo", "bar", "baz"}, true};

  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  const qo::testing::Screen screen =
      rig.render({.prepare = [&] { stack.prepare(); },
                  .draw =
                      [&] {
                        stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
                        // The app state has its own context, separate from the stack's context
                        // that the card draws in, so its frame is begun here as well. The body
                        // below receives both.
                        state.context.begin_frame(state.input);
                        const Rect box{{kMargin, kMargin},
                                       {static_cast<float>(kWidth) - kMargin, static_cast<float>(kHeight) - kMargin}};
                        Ui content = card(stack, box, rtl, "review");
                        // The body can ask to be closed through this reference. The picture does
                        // not depend on it, so the value is not read.
                        bool close = false;
                        review_updates_modal_body(content, !rtl, request, app, state.context, close);
                        // Ends the window that begin_window opened; Dear ImGui needs the two
                        // paired in every frame.
                        ImGui::End();
                      },
                  .after_render = [&] { stack.after_render(); }},
                 3, stack.background());
  // The prefix keeps these pictures apart from the close notice's, which use the same case names.
  qo::testing::expect_screen("review-updates-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, ReviewUpdatesSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

class CloseNoticeSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(CloseNoticeSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  // Worked out from the content: 440 plus 28 on each side gives a sheet 496 wide.
  constexpr int kWidth = 440 + 2 * static_cast<int>(kMargin + kPadding);
  constexpr int kHeight = 224;
  // The notice body takes no app state, so a catalogue is enough here and no second context needs
  // its frame begun.
  test::TestCatalogue catalogue(test::small_profile(true));
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  const qo::testing::Screen screen =
      rig.render({.prepare = [&] { stack.prepare(); },
                  .draw =
                      [&] {
                        stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
                        const Rect box{{kMargin, kMargin},
                                       {static_cast<float>(kWidth) - kMargin, static_cast<float>(kHeight) - kMargin}};
                        Ui content = card(stack, box, rtl, "notice");
                        // Starts as no answer on each draw; the body may write to it, but only the
                        // picture is checked.
                        CloseNoticeAnswer answer = CloseNoticeAnswer::NoAnswer;
                        // The second argument is true when the interface reads left to right, the
                        // reverse of the flag given to card().
                        close_to_tray_notice_body(content, !rtl, answer);
                        ImGui::End();
                      },
                  .after_render = [&] { stack.after_render(); }},
                 3, stack.background());
  // Compared once rendering is over, under a name made from the language and theme case.
  qo::testing::expect_screen("close-to-tray-notice-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, CloseNoticeSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
