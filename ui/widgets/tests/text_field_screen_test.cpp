// The text field as it reaches the screen in English, Arabic and Japanese:
// empty with its placeholder, typed text with a selection, the caret in the
// middle of a word, and the input method's composition underlined at the
// caret. Each row is drawn in a frame in which it has the keyboard and cut
// out of that frame. Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_field.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

constexpr int kWidth = 440;
constexpr float kRowHeight = 52;
constexpr int kRows = 4;

using qo::testing::SheetCase;

// What one language's rows show: the texts, the selection of the second
// row, the caret of the third and the composition of the fourth.
struct FieldTexts {
  std::string selected;
  TextSelection selection;
  std::string word;
  std::size_t caret;
  std::string composed;
  std::string composition;
};

FieldTexts texts_for(std::string_view language) {
  if (language == "ar") {
    // "Qorvel Studio app, new" with its last Arabic word and the product
    // name's second word selected; the caret inside "updates".
    const std::string selected = "\u062A\u0637\u0628\u064A\u0642 Qorvel Studio \u062C\u062F\u064A\u062F";
    return {selected, {selected.size(), selected.size() - 8 - 7},
            "\u0627\u0644\u062A\u062D\u062F\u064A\u062B\u0627\u062A", 8,
            "\u0645\u0631\u062D\u0628\u0627 ", "\u0643\u062A\u0628"};
  }
  if (language == "ja") {
    const std::string selected = "\u30A2\u30D7\u30EA\u3092\u691C\u7D22 Qorvel";
    return {selected, {12, 0}, "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", 9, "\u65E5\u672C",
            "\u3054\u3092"};
  }
  return {"Qorvel Studio 2.4", {13, 7}, "Canvas", 3, "Caf", "\u00E9"};
}

class TextFieldSheetThreads : public ::testing::TestWithParam<SheetCase> {};

TEST_P(TextFieldSheetThreads, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  ASSERT_NE(find_language(c.language), nullptr);
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  const FieldTexts texts = texts_for(c.language);

  const int height = static_cast<int>(kRowHeight * kRows);
  qo::testing::ScreenRig rig(kWidth, height);
  testing::SheetStack stack(c.language, c.dark);
  UiContext& context = stack.context;

  std::vector<std::string> values = {"", texts.selected, texts.word, texts.composed};
  int focused_row = 1;
  auto draw = [&] {
    stack.begin_window(static_cast<float>(kWidth), static_cast<float>(height));
    context.text_input().composition = focused_row == 3 ? texts.composition : "";
    for (int r = 0; r < kRows; ++r) {
      const float top = static_cast<float>(r) * kRowHeight + 8;
      Ui area(context, {{12, top}, {static_cast<float>(kWidth) - 12, top + 36}},
              rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, std::to_string(r));
      TextFieldOptions options{.hint = translate("Search apps\u2026"), .base_rtl = rtl, .width = 380};
      options.request_focus = r == focused_row;
      if (r == focused_row && r == 1) options.selection = texts.selection;
      if (r == focused_row && r == 2) options.selection = TextSelection{texts.caret, texts.caret};
      if (r == focused_row && r == 3) options.selection = TextSelection{values[3].size(), values[3].size()};
      show_text_field(area, values[static_cast<std::size_t>(r)], options);
    }
    ImGui::End();
  };
  const qo::testing::Sheet sheet{.prepare = [&] { stack.prepare(); },
                                 .draw = draw,
                                 .after_render = [&] { stack.after_render(); }};

  qo::testing::Screen screen;
  for (focused_row = 1; focused_row < kRows; ++focused_row) {
    const qo::testing::Screen frame = rig.render(sheet, 3, stack.background());
    if (screen.rgba.empty()) screen = frame;
    const int top = static_cast<int>(static_cast<float>(focused_row) * kRowHeight);
    for (int y = top; y < top + static_cast<int>(kRowHeight) && y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) screen.set_pixel(x, y, frame.pixel(x, y));
    }
  }
  EXPECT_EQ(values[3], texts.composed) << "the composition stays out of the text";
  qo::testing::expect_screen("text-field-" + qo::testing::sheet_case_name(c), screen);
}

constexpr SheetCase kFieldCases[] = {{"en", false}, {"ar", true}, {"ar", false}, {"ja", false}};

INSTANTIATE_TEST_SUITE_P(Languages, TextFieldSheetThreads, ::testing::ValuesIn(kFieldCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
