// The keyboard while a dialog is open, in whole headless frames of the
// window with the launcher's first-close notice drawn after it as the
// launcher draws it: typed text, Escape and the shortcuts reach only the
// dialog, and reach the window again once it closed. Also where the About
// dialog's card stands in a window of the launcher's least height.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/design/palette.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/shell/close_to_tray_notice.h"
#include "ui/shell/dialog_frame.h"
#include "ui/state/dialog_choice.h"
#include "ui/state/hand_over.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using test::small_profile;
using test::StateRig;
using testing::Pointer;
using testing::WidgetFrames;

// Letters far from the other keys' indices, as SDL's scancodes are.
constexpr int kLetterA = 100;

// Frames of the whole window and, while the state says it shows, the
// first-close notice over it; a 60th of a second a frame.
class DialogKeys : public ::testing::Test {
 protected:
  DialogKeys() {
    ImGuiIO& io = ImGui::GetIO();
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    io.KeyMap[ImGuiKey_A] = kLetterA;
    rig.input.screen = {0, 0, 800, 600};  // the headless display
  }

  void frame() {
    rig.input.time += 1.0 / 60;
    frames.set_time(rig.input.time);
    rig.context.begin_frame(rig.input);
    const ScreenRect& at = rig.input.screen;
    const Rect screen{{at.min_x, at.min_y}, {at.max_x, at.max_y}};
    frames.frame(Pointer{}, [&](UiContext& context) {
      ImGui::GetCurrentWindow()->Flags |= ImGuiWindowFlags_NoMouseInputs;
      draw_window(rig.app, rig.context, context, rig.platform, screen);
      if (!rig.app.close_notice_showing) return;
      notice_answer = close_to_tray_notice(context, rig.context, screen);
      if (notice_answer != CloseNoticeAnswer::NoAnswer) rig.app.close_notice_showing = false;
    });
  }
  // The first frame only installs what the window needs.
  void settle() {
    frame();
    frame();
  }
  // One frame with the key at `index` down (and Ctrl when asked), one with
  // it up. Keys other than letters are their own indices here.
  void press(int index, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[index] = true;
    frame();
    io.KeysDown[index] = false;
    io.KeyCtrl = false;
    frame();
  }
  void press_ctrl_letter(char letter) { press(kLetterA + (letter - 'a'), true); }
  // A frame in which `text` arrives as typed text.
  void type(const std::string& text) {
    frames.context().text_input().typed = text;
    frame();
    frames.context().text_input().typed.clear();
  }
  bool search_focused() {
    const bool* flag = rig.context.store().find(kSearchFocusKey);
    return flag != nullptr && *flag;
  }
  std::size_t user_checks() {
    const std::vector<std::string> lines = rig.backend->take_lines();
    return static_cast<std::size_t>(std::ranges::count(lines, std::string("CheckForUpdates user")));
  }

  test::InterfaceLanguage language{"en"};
  StateRig rig{small_profile(true)};
  WidgetFrames frames;
  CloseNoticeAnswer notice_answer = CloseNoticeAnswer::NoAnswer;
};

// The dialogs a user meets with the search field in reach behind them.
struct DialogCase {
  const char* name;
  std::function<void(StateRig&)> open;
  std::function<bool(const StateRig&)> is_open;
};

std::vector<DialogCase> dialog_cases() {
  const auto modal_open = [](const StateRig& r) { return r.app.modal.has_value(); };
  return {
      {"About", [](StateRig& r) { open_about_modal(r.app, r.context); }, modal_open},
      {"Uninstall", [](StateRig& r) { r.app.modal = modal::Uninstall{std::string(r.app.products[0].id())}; },
       modal_open},
      {"first-close notice", [](StateRig& r) { r.app.close_notice_showing = true; },
       [](const StateRig& r) { return r.app.close_notice_showing; }},
  };
}

TEST_F(DialogKeys, TypingAndEscapeReachOnlyTheOpenDialogAndTheFieldGetsThemBackAfter) {
  for (const DialogCase& c : dialog_cases()) {
    SCOPED_TRACE(c.name);
    rig.app.search_query.clear();
    settle();
    press_ctrl_letter('f');
    ASSERT_TRUE(search_focused());
    type("ab");
    ASSERT_EQ(rig.app.search_query, "ab") << "typing reaches the field with no dialog open";

    c.open(rig);
    // The card's first frame measures it unseen.
    frame();
    frame();
    ASSERT_TRUE(c.is_open(rig));
    type("o");
    EXPECT_EQ(rig.app.search_query, "ab") << "typed text went past the dialog into the search";
    press(ImGuiKey_Backspace);
    EXPECT_EQ(rig.app.search_query, "ab") << "Backspace went past the dialog";

    notice_answer = CloseNoticeAnswer::NoAnswer;
    press(ImGuiKey_Escape);
    EXPECT_FALSE(c.is_open(rig)) << "one Escape closes the dialog";
    EXPECT_EQ(rig.app.search_query, "ab") << "and does nothing else";
    if (std::string_view(c.name) == "first-close notice") {
      EXPECT_EQ(notice_answer, CloseNoticeAnswer::Acknowledged);
    }

    type("c");
    EXPECT_EQ(rig.app.search_query, "abc") << "the field has the keyboard again";
    press(ImGuiKey_Escape);
    EXPECT_EQ(rig.app.search_query, "") << "with no dialog open Escape clears the search";
  }
}

TEST_F(DialogKeys, ShortcutsWaitWhileADialogIsOpen) {
  settle();
  for (const DialogCase& c : dialog_cases()) {
    SCOPED_TRACE(c.name);
    rig.app.search_query.clear();
    c.open(rig);
    frame();
    frame();
    ASSERT_TRUE(c.is_open(rig));
    user_checks();
    press_ctrl_letter('f');
    EXPECT_FALSE(search_focused()) << "Ctrl+F behind a dialog";
    press_ctrl_letter('r');
    EXPECT_EQ(user_checks(), 0U) << "Ctrl+R behind a dialog";

    rig.app.modal.reset();
    rig.app.close_notice_showing = false;
    frame();
    type("x");
    EXPECT_EQ(rig.app.search_query, "") << "the field never took the keyboard";
    press_ctrl_letter('f');
    EXPECT_TRUE(search_focused()) << "Ctrl+F works again once the dialog closed";
    press_ctrl_letter('r');
    EXPECT_EQ(user_checks(), 1U);
    press(ImGuiKey_Escape);
    ASSERT_FALSE(search_focused());
  }
}

TEST_F(DialogKeys, AboutStaysEightyShortOfTheWindowHeightAndScrollsWhatDoesNotFit) {
  struct Case {
    float height;
    bool capped;  // the content is taller than the room
  };
  const std::string card = dialog_window_name(modal_dialog_id(modal::About{}));
  const float margins = 2 * dialog_frame(palette_for(false)).inner_margin.top;
  // 500 is the launcher window's least height.
  for (const Case c : {Case{500, true}, Case{540, true}, Case{600, false}}) {
    SCOPED_TRACE(c.height);
    rig.input.screen = {0, 0, 720, c.height};
    settle();
    rig.app.settings.qorvel.reduce_motion = true;
    open_about_modal(rig.app, rig.context);
    for (int i = 0; i < 4; ++i) frame();
    const ImGuiWindow* window = ImGui::FindWindowByName(card.c_str());
    ASSERT_NE(window, nullptr);
    const float top = window->Pos.y;
    const float bottom = window->Pos.y + window->Size.y;
    const float body = window->Size.y - margins;
    EXPECT_GE(top, 0) << "the card starts above the window";
    EXPECT_LE(bottom, c.height) << "the card ends below the window";
    EXPECT_LE(body, c.height - 80 + 0.5F);
    if (c.capped) {
      EXPECT_NEAR(body, c.height - 80, 0.5F) << "a capped body takes all the room it has";
      float close_bottom = 0;
      for (const WidgetRecord& r : frames.widget_log().records()) {
        if (r.info.label == "Close") close_bottom = r.rect.max.y;
      }
      EXPECT_GT(close_bottom, bottom - margins / 2) << "the last row waits below, to be scrolled to";
    } else {
      EXPECT_LT(body, c.height - 80 - 1);
    }
    rig.app.modal.reset();
    frame();
  }
}

}  // namespace
}  // namespace qo::ui
