// Mixed-direction texts as they reach the screen, in English and Arabic,
// light and dark: bracketed Latin inside Arabic and bracketed Arabic inside
// Latin, as labels and as both kinds of button, and pills, badges and labels
// of two Arabic words. Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <limits>
#include <string>

#include "testing/ui_screens.h"
#include "ui/i18n/translate.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 250;
constexpr float kMargin = 10;
// A quiet NaN compares unequal to every number and to itself, so it can't be mistaken for a real
// minimum the way 0 could. Code that receives it has to test for NaN rather than use `==`.
constexpr float kNoMinimum = std::numeric_limits<float>::quiet_NaN();

using qo::testing::SheetCase;

// Each pair holds a language and whether the dark theme is used. The test body has its own texts
// for the right-to-left and left-to-right cases only, so a further language here would share one
// of those two sets.
constexpr SheetCase kCases[] = {{"en", false}, {"en", true}, {"ar", false}, {"ar", true}};

class MixedTextSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(MixedTextSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  // The language has to be in force before the reading direction is asked for and before
  // `translate` runs in the draw callback. The named object keeps it so until the test ends.
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  UiContext& context = stack.context;
  const FontId body{18, std::string(kProportionalFamily)};
  const LayoutDirection direction = rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;

  // A product name with a bracketed tag in the sheet's language, and a
  // bracketed name of the other direction.
  const std::string tagged = rtl ? "إصدار Qorvel Studio (beta) متاح" : "Qorvel Studio (beta) is available";
  // In the Arabic text two closing brackets meet at the end: the first closes the Latin "(beta"
  // and the second the Arabic bracket around the whole name. Bidi code that treats them as one run
  // would mirror or place one of them wrongly.
  const std::string nested = rtl ? "تحديث (Qorvel Studio (beta))" : "Qorvel Studio (استوديو كورفل)";

  // The callbacks capture locals by reference, which works because `rig`, `stack` and the texts
  // all outlive this call.
  const qo::testing::Screen screen = rig.render(
      {.prepare = [&] { stack.prepare(); },
       .draw =
           [&] {
             stack.begin_window(static_cast<float>(kWidth), static_cast<float>(kHeight));
             // Every line gets a `Ui` of its own at fixed coordinates, so a change in one line's
             // height can't shift the others in the picture. The id is made from `top`, for
             // example "10.000000", so two lines must not share the same top.
             auto line = [&](float top, float bottom, auto&& body_of) {
               Ui ui(context, {{kMargin, top}, {kWidth - kMargin, bottom}}, direction, std::to_string(top),
                     CrossAlign::Center);
               body_of(ui);
             };
             // Alignment follows the interface's direction, so both labels start at the edge where
             // reading starts, whatever script their first word is in.
             const BidiAlign align = rtl ? BidiAlign::Right : BidiAlign::Left;
             line(10, 40, [&](Ui& ui) { show_bidi_label(ui, tagged, rtl, body, LabelTone::Normal, align); });
             line(45, 75, [&](Ui& ui) { show_bidi_label(ui, nested, rtl, body, LabelTone::Strong, align); });
             // The same text goes through both kinds of button side by side, which makes a
             // difference in how they order the bracketed ".deb" visible in one picture.
             line(85, 130, [&](Ui& ui) {
               show_action_button(ui, translate("Debian package (.deb)"), ButtonKind::Secondary, kNoMinimum);
               show_bidi_button(ui, translate("Debian package (.deb)"), rtl, BidiButtonKind::Standard, 0, 0);
             });
             line(140, 180, [&](Ui& ui) {
               // The colours come from the palette of the `Ui` being drawn, so the pill and badge
               // change with the theme under test.
               const Palette& palette = palette_in_force(ui);
               show_pill(ui, translate("Not available"), palette.accent, palette.on_accent);
               show_badge(ui, translate("Not installed"), palette.text);
               show_mono_label(ui, translate("Latest version"), palette.muted_text);
             });
             line(190, 240, [&](Ui& ui) {
               show_toggle_button(ui, translate("Not installed"), translate("Not installed"), 36, true);
               show_link_button(ui, translate("Latest version"), "https://example.org/releases");
             });
             ImGui::End();
           },
       .after_render = [&] { stack.after_render(); }},
      3, stack.background());
  // The case name becomes part of the picture's name, so each language and theme is compared with
  // a picture of its own.
  qo::testing::expect_screen("mixed-text-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, MixedTextSheet, ::testing::ValuesIn(kCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
