#include "ui/widgets/key_presses.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::Pointer;
using testing::WidgetFrames;

struct Held {
  bool ctrl = false;
  bool shift = false;
  int key = -1;  // a key index that goes down this frame
};

void hold(const Held& held) {
  ImGuiIO& io = ImGui::GetIO();
  for (bool& down : io.KeysDown) down = false;
  io.KeyCtrl = held.ctrl;
  io.KeyShift = held.shift;
  if (held.key >= 0) io.KeysDown[held.key] = true;
}

TEST(KeyPresses, APressIsTakenOnceAFrameWithExactlyItsModifiers) {
  WidgetFrames frames;
  ImGuiIO& io = ImGui::GetIO();
  // As SDL's back end maps them: scancodes.
  io.KeyMap[ImGuiKey_A] = 4;
  io.KeyMap[ImGuiKey_Escape] = 41;
  const int r = 4 + ('r' - 'a');
  const int escape = 41;
  struct Case {
    const char* name;
    Held held;
    bool ctrl_r;      // take_letter_press('r', Ctrl), twice in the frame
    bool escape_key;  // take_key_press(Escape)
  };
  const Case cases[] = {
      {"ctrl+r", {.ctrl = true, .key = r}, true, false},
      {"r alone", {.key = r}, false, false},
      {"ctrl+shift+r", {.ctrl = true, .shift = true, .key = r}, false, false},
      {"escape", {.key = escape}, false, true},
      {"ctrl+escape", {.ctrl = true, .key = escape}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold({});
    frames.frame(Pointer{}, [](UiContext&) {});  // every key up first
    hold(c.held);
    bool first_r = false;
    bool second_r = true;
    bool first_escape = false;
    bool second_escape = true;
    frames.frame(Pointer{}, [&](UiContext&) {
      first_r = take_letter_press('r', KeyMods::Ctrl);
      second_r = take_letter_press('r', KeyMods::Ctrl);
      first_escape = take_key_press(ImGuiKey_Escape);
      second_escape = take_key_press(ImGuiKey_Escape);
    });
    EXPECT_EQ(first_r, c.ctrl_r);
    EXPECT_FALSE(second_r);
    EXPECT_EQ(first_escape, c.escape_key);
    EXPECT_FALSE(second_escape);
  }
  // A key still held in the next frame is no new press.
  bool again = true;
  frames.frame(Pointer{}, [&](UiContext&) { again = take_key_press(ImGuiKey_Escape); });
  EXPECT_FALSE(again);
  EXPECT_FALSE(take_letter_press('!', KeyMods::None));
}

}  // namespace
}  // namespace qo::ui
