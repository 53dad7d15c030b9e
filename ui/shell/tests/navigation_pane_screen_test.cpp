// The side bar as the window shows it: Home selected, Updates with its
// count, New with an attention dot, two categories under their heading,
// Hidden after its separator, and Settings at the bottom. Arabic mirrors
// every row. Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/design/palette.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/shell/navigation_pane.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

using qo::testing::SheetCase;

// Width of the side bar and of the picture alike: the pane fills the whole picture.
constexpr int kWidth = 260;
constexpr int kHeight = 520;

// Calls `translate`, so the language must be in force before this runs. Category names are not
// translated by the interface and are therefore chosen here by language. Rows other than Updates
// carry counts too, which must not show in the picture.
std::vector<NavigationEntry> sheet_entries(std::string_view language) {
  const bool arabic = language == "ar";
  const auto entry = [](std::string id, std::string_view label, NavigationIcon icon, std::uint32_t count,
                        bool attention) { return NavigationEntry{std::move(id), std::string(label), count, attention, icon}; };
  return {
      entry("all", translate("Home"), NavigationIcon::Home, 9, true),
      entry("installed", translate("Installed"), NavigationIcon::Installed, 4, false),
      entry("updates", translate("Updates"), NavigationIcon::Updates, 3, true),
      entry("new", translate("New"), NavigationIcon::New, 1, true),
      entry("category:Audio", arabic ? "\u0635\u0648\u062A\u064A\u0627\u062A" : "Audio", NavigationIcon::Category, 2,
            false),
      entry("category:Tools", arabic ? "\u0623\u062F\u0648\u0627\u062A" : "Tools", NavigationIcon::Category, 5, false),
      entry("hidden", translate("Hidden"), NavigationIcon::Hidden, 1, false),
  };
}

class NavigationPaneSheet : public ::testing::TestWithParam<SheetCase> {};

// Draws one picture for each pair of language and theme.
TEST_P(NavigationPaneSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  // Comes before the entries and the frames, since both take their texts from the language in
  // force.
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  // Stops a language read in the wrong direction before a picture is drawn from it.
  ASSERT_EQ(rtl, std::string_view(c.language) == "ar");

  UiApp app;
  // The id of Home, so its row is drawn as selected.
  app.settings.qorvel.selected_navigation = "all";
  FrameContext frame;
  const std::vector<NavigationEntry> entries = sheet_entries(c.language);

  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  const Palette& palette = palette_for(c.dark);
  // The lambdas refer to the locals above, which must therefore live until `render` returns.
  const qo::testing::Sheet sheet{
      .prepare = [&] { stack.prepare(); },
      .draw =
          [&] {
            stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
            // Starts at the origin and reaches the bottom edge, where the Settings row is drawn.
            const Rect pane{{0, 0}, {kWidth, kHeight}};
            Ui ui(stack.context, pane, ColumnAlign::Left, "side-bar");
            // The side panel's own fill, which the window frame paints.
            ui.painter().rect(pane, CornerRadius{}, palette.sunken, Stroke{});
            // Takes whether the text reads left to right, the opposite of `rtl`.
            navigation_pane(ui, app, frame, entries, !rtl);
            ImGui::End();
          },
      .after_render = [&] { stack.after_render(); }};
  const qo::testing::Screen screen = rig.render(sheet, 3, stack.background());
  // The name includes the case, so that each language and theme has its own reviewed picture.
  qo::testing::expect_screen("navigation-pane-" + qo::testing::sheet_case_name(c), screen);
}

// Takes its cases from the list shared by the sheets, so a language or theme added there needs a
// picture here too.
INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, NavigationPaneSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
