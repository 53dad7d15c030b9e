// Key presses that the window's own rules answer (Ctrl+R, Ctrl+F, Escape,
// the arrows of the side bar). A press taken once in a frame is not taken
// again in that frame, so one Escape closes one dialog and an arrow moves
// one selection. Widgets that read ImGui's keys directly still see it.
//
// Main thread, inside a frame.
#pragma once

#include <imgui.h>

namespace qo::ui {

// Which modifier keys a press needs; any other held modifier refuses it.
enum class KeyMods : unsigned char { None = 0, Ctrl = 1 };

// Takes a press of `key` with exactly `mods` held (key repeat included),
// when it went down this frame and nothing took it yet.
bool take_key_press(ImGuiKey key, KeyMods mods = KeyMods::None);
// The same for a letter key, 'a' to 'z'. Letters are the key indices that
// follow ImGuiKey_A's, as SDL's scancodes are laid out.
bool take_letter_press(char letter, KeyMods mods);

}  // namespace qo::ui
