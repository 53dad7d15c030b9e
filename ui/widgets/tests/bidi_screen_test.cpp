// Right-to-left paragraphs, mixed with Latin and digits, wrapped and
// aligned, and the window's buttons, as they reach the screen; compared
// pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>

#include <string>

#include "testing/ui_screens.h"
#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

class BidiSheet : public ::testing::TestWithParam<bool> {};

TEST_P(BidiSheet, MatchesItsReviewedPicture) {
  const bool dark = GetParam();
  qo::testing::ScreenRig rig(360, 260);
  testing::SheetStack stack("ar", dark);
  UiContext& context = stack.context;
  const FontId body{18, std::string(kProportionalFamily)};

  const qo::testing::Screen screen = rig.render(
      {.prepare = [&] { stack.prepare(); },
       .draw =
           [&] {
             stack.begin_window(360, 260);
             auto line = [&](float top, float bottom, auto&& body_of) {
               Ui ui(context, {{10, top}, {350, bottom}}, LayoutDirection::RightToLeft, std::to_string(top));
               body_of(ui);
             };
             // A version and a product name inside an Arabic sentence.
             line(10, 40, [&](Ui& ui) {
               show_bidi_label(ui, "Qorvel Studio 2.4.1 تحديث", true, body, LabelTone::Normal, BidiAlign::Right);
             });
             // Brackets around Latin in a right-to-left paragraph mirror.
             line(40, 70, [&](Ui& ui) { show_bidi_label(ui, "(abc)", true, body, LabelTone::Strong, BidiAlign::Right); });
             // A right-to-left paragraph wrapped at 200 points, its
             // Arabic-Indic digits in typed order.
             line(70, 160, [&](Ui& ui) {
               Ui narrow(context, {{150, 70}, {350, 160}}, LayoutDirection::RightToLeft, "wrap");
               show_bidi_label(narrow, "يتوفر الآن تحديث ١٢٣ جديد لهذا التطبيق مع إصلاحات", true, body, LabelTone::Weak,
                               BidiAlign::Right);
               (void)ui;
             });
             line(170, 220, [&](Ui& ui) {
               show_bidi_button(ui, "تحديث الكل (1)", true, BidiButtonKind::Primary, 0, 0);
               show_bidi_button(ui, "Check for updates", false, BidiButtonKind::Standard, 0, 0);
             });
             ImGui::End();
           },
       .after_render = [&] { stack.after_render(); }},
      3, stack.background());
  expect_screen(dark ? "bidi-dark" : "bidi-light", screen);
}

INSTANTIATE_TEST_SUITE_P(Themes, BidiSheet, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace qo::ui
