// Our menus and choosing widgets as they reach the screen: the menu bar with
// its File menu open (clicked open, its first entry highlighted by the
// keyboard) and with the View menu's Language submenu open, in English and
// Arabic; the check boxes, a closed and an open combo box, a table header
// row sorted by its first column, a dialog title and a tooltip in English,
// Arabic and Japanese. Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "testing/ui_screens.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/widgets/choice_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

const std::string kArabic = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
const std::string kJapanese = "\u65E5\u672C\u8A9E";

class MenuSheet : public ::testing::TestWithParam<const char*> {};

TEST_P(MenuSheet, MatchesItsReviewedPicture) {
  const char* code = GetParam();
  const test::InterfaceLanguage language(code);
  const bool rtl = interface_reads_right_to_left();
  constexpr int kWidth = 520;
  constexpr int kHeight = 260;
  qo::testing::ScreenRig rig(kWidth, kHeight);
  testing::SheetStack stack(code, false);
  UiContext& context = stack.context;

  bool navigation = true;
  std::optional<Rect> file;
  std::optional<Rect> view;
  int frame = 0;
  auto draw = [&] {
    stack.begin_window(kWidth, kHeight);
    Ui bar(context, {{0, 0}, {static_cast<float>(kWidth), 30}},
           rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, "bar", CrossAlign::Center);
    const MenuSpec menus[] = {
        {translate("File"),
         [&](Menu& m) {
           m.item(translate("Refresh catalog"), "Ctrl+R");
           m.item(translate("Open downloads folder"));
           m.item(translate("Copy machine report"), {}, false);
           m.separator();
           if (m.check_item(translate("Navigation pane"), navigation)) navigation = !navigation;
           m.item(translate("Quit"));
         }},
        {translate("View"),
         [](Menu& m) {
           m.submenu(translate("Language"), [](Menu& language) {
             language.item("English");
             language.item(kArabic);
           });
           m.submenu(translate("Theme"), [](Menu& theme) { theme.item(translate("Dark")); });
         }},
        {translate("Tools"), [](Menu& m) { m.item(translate("This computer\u2026")); }},
        {translate("Help"), [](Menu& m) { m.item(translate("Check for updates")); }},
    };
    show_menu_bar(bar, "menubar", menus, 28);
    if (!file) file = context.widget_log().records()[0].rect;
    if (!view) view = context.widget_log().records()[1].rect;
    ImGui::End();
  };
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_DownArrow] = ImGuiKey_DownArrow;
  // Frame 2 presses the primary button on "File" and frame 3 lets it go;
  // frame 5 presses Down.
  const qo::testing::Sheet sheet{.prepare =
                                     [&] {
                                       stack.prepare();
                                       ++frame;
                                       io.MouseDown[0] = frame == 2;
                                       io.KeysDown[ImGuiKey_DownArrow] = frame == 5;
                                     },
                                 .draw = draw,
                                 .after_render = [&] { stack.after_render(); }};
  rig.render(sheet, 2, stack.background());
  ASSERT_TRUE(file);
  frame = 0;
  const qo::testing::Screen screen =
      rig.render(sheet, 7, stack.background(), ImVec2(file->center().x, file->center().y));
  EXPECT_TRUE(navigation) << "nothing was chosen";
  qo::testing::expect_screen(std::string("menus-") + code + "-light", screen);

  // With File open, the pointer moving to View switches to it; resting on
  // its Language entry opens the submenu beside it.
  frame = 10;  // no more presses
  rig.render(sheet, 5, stack.background(), ImVec2(view->center().x, view->center().y));
  std::optional<Rect> entry;
  for (const WidgetRecord& r : context.widget_log().records()) {
    if (r.info.label == translate("Language")) entry = r.rect;
  }
  ASSERT_TRUE(entry);
  const qo::testing::Screen submenu =
      rig.render(sheet, 4, stack.background(), ImVec2(entry->center().x, entry->center().y));
  qo::testing::expect_screen(std::string("submenu-") + code + "-light", submenu);
}

INSTANTIATE_TEST_SUITE_P(Languages, MenuSheet, ::testing::Values("en", "ar"),
                         [](const auto& info) { return std::string(info.param); });

class ChoiceSheet : public ::testing::TestWithParam<const char*> {};

TEST_P(ChoiceSheet, MatchesItsReviewedPicture) {
  const char* code = GetParam();
  const test::InterfaceLanguage language(code);
  const bool rtl = interface_reads_right_to_left();
  const LayoutDirection direction = rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
  constexpr int kWidth = 540;
  constexpr int kHeight = 380;
  qo::testing::ScreenRig rig(kWidth, kHeight);
  // A language list names every language in its own script, so the sheet
  // has the CJK face in every language; the engine shapes in `code`.
  testing::SheetStack stack("ja", false);
  stack.engine.set_language(code);
  UiContext& context = stack.context;

  const std::array<std::string_view, 3> choices = {"English", kArabic, kJapanese};
  std::size_t current = std::string_view(code) == "ar" ? 1 : std::string_view(code) == "ja" ? 2 : 0;
  std::size_t opened = 1;
  bool reduce_motion = true;
  bool notify = false;
  bool first = true;
  auto draw = [&] {
    stack.begin_window(kWidth, kHeight);
    {
      Ui row(context, {{10, 10}, {530, 40}}, direction, "boxes", CrossAlign::Center);
      row.set_item_spacing(24);
      show_check_box(row, translate("Reduce motion"), rtl, reduce_motion);
      show_check_box(row, translate("Update notifications"), rtl, notify);
    }
    {
      Ui row(context, {{10, 50}, {530, 80}}, direction, "combos", CrossAlign::Center);
      row.set_item_spacing(40);
      show_combo_box(row, "language", choices, current, rtl, 160);
      // The second one's list stands open under it.
      if (first) open_menu_popup(ImGui::GetID("open-language"), 0);
      show_combo_box(row, "open-language", choices, opened, rtl, 160);
    }
    // The table's columns run from the right in Arabic; its first column,
    // the app's, holds the sort.
    ImGui::SetCursorScreenPos(ImVec2(10, 200));
    if (ImGui::BeginTable("##apps", 3, ImGuiTableFlags_Sortable, ImVec2(520, 0))) {
      const auto app = ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort;
      const auto other = ImGuiTableColumnFlags_WidthFixed;
      const std::string_view released = translate_in_context(current_language(), "column", "Released");
      if (rtl) {
        ImGui::TableSetupColumn("##released", other, 140);
        ImGui::TableSetupColumn("##status", other, 140);
        ImGui::TableSetupColumn("##app", app, 200);
        const std::string_view titles[] = {released, translate("Status"), translate("App")};
        show_table_headers_row(context, titles, rtl, 42);
      } else {
        ImGui::TableSetupColumn("##app", app, 200);
        ImGui::TableSetupColumn("##status", other, 140);
        ImGui::TableSetupColumn("##released", other, 140);
        const std::string_view titles[] = {translate("App"), translate("Status"), released};
        show_table_headers_row(context, titles, rtl, 42);
      }
      ImGui::EndTable();
    }
    {
      Ui title(context, {{10, 250}, {530, 320}}, direction, "title");
      show_modal_title(title, translate("Settings"), "v2.4.1", palette_in_force(context.style()).strong_text,
                       palette_in_force(context.style()).muted_text, rtl);
      show_tooltip(title, translate("Click to sort by this column"), rtl, 220);
    }
    first = false;
    ImGui::End();
  };
  const qo::testing::Sheet sheet{
      .prepare = [&] { stack.prepare(); }, .draw = draw, .after_render = [&] { stack.after_render(); }};
  // The pointer rests in the empty corner where the tooltip shows.
  const qo::testing::Screen screen = rig.render(sheet, 4, stack.background(), ImVec2(20, 318));
  qo::testing::expect_screen(std::string("choices-") + code + "-light", screen);
}

INSTANTIATE_TEST_SUITE_P(Languages, ChoiceSheet, ::testing::Values("en", "ar", "ja"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qo::ui
