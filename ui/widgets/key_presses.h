// Key presses that the window's own rules answer (Ctrl+R, Ctrl+F, Escape,
// the arrows of the side bar). A press taken once in a frame is not taken
// again in that frame, so one Escape closes one dialog and an arrow moves
// one selection. Widgets that read ImGui's keys directly still see it.
//
// While a dialog is open the keyboard is the dialog's: the frame holds the
// keys from the window behind it, and neither `take_key_press` nor a text
// field of that window (its child windows included) answers a key or typed
// text for the rest of the frame.
//
// Main thread, inside a frame.
#pragma once

#include <imgui.h>

namespace qo::ui {

// Which modifier keys a press needs; any other held modifier refuses it.
enum class KeyMods : unsigned char { None = 0, Ctrl = 1 };

// Takes a press of `key` with exactly `mods` held (key repeat included),
// when it went down this frame, nothing took it yet and the keys reach the
// window being drawn.
bool take_key_press(ImGuiKey key, KeyMods mods = KeyMods::None);
// The same for a letter key, 'a' to 'z'. Letters are the key indices that
// follow ImGuiKey_A's, as SDL's scancodes are laid out.
bool take_letter_press(char letter, KeyMods mods);

// Keeps every key and typed text of this frame from the window being drawn
// (its root window, so its child windows too).
void hold_keys_from_current_window();
// False when the keys are held from the window being drawn in this frame.
bool keys_reach_current_window();

}  // namespace qo::ui
