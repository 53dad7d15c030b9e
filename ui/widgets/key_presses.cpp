/*
 * Answers a key press at most once a frame, whichever window asks first. Two static lists carry
 * the state: key indices already taken and root windows whose keys are held. Each list empties
 * itself on its first use in a new frame or context. A hold has to come before the window's own
 * reads, since it does not undo presses already taken.
 */
#include "ui/widgets/key_presses.h"

#include <imgui_internal.h>

#include <algorithm>
#include <vector>

namespace qo::ui {
namespace {

// The key indices taken in the current frame of the current context.
struct TakenKeys {
  const ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<int> keys;
};

// The root windows whose keys are held in the current frame.
struct HeldWindows {
  const ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<ImGuiID> roots;
};

HeldWindows& held_windows() {
  static HeldWindows held;
  const ImGuiContext* context = ImGui::GetCurrentContext();
  // The context is compared too, because two contexts can stand at the same frame number.
  if (held.context != context || held.frame != ImGui::GetFrameCount()) {
    held.context = context;
    held.frame = ImGui::GetFrameCount();
    held.roots.clear();
  }
  return held;
}

const ImGuiWindow* current_root() {
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  return window != nullptr ? window->RootWindow : nullptr;
}

bool mods_match(KeyMods mods) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool ctrl = mods == KeyMods::Ctrl;
  // Ctrl has to match both ways: None refuses a press with Ctrl held, and Ctrl refuses one without
  // it.
  return io.KeyCtrl == ctrl && !io.KeyAlt && !io.KeySuper && !io.KeyShift;
}

bool take_index(int index, KeyMods mods) {
  if (index < 0 || index >= IM_ARRAYSIZE(ImGuiIO::KeysDown)) return false;
  static TakenKeys taken;
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (taken.context != context || taken.frame != ImGui::GetFrameCount()) {
    taken.context = context;
    taken.frame = ImGui::GetFrameCount();
    taken.keys.clear();
  }
  // A press refused here is not recorded, so another caller with the right modifiers or window can
  // still take it this frame.
  if (!mods_match(mods) || !ImGui::IsKeyPressed(index, true) || !keys_reach_current_window()) return false;
  if (std::ranges::find(taken.keys, index) != taken.keys.end()) return false;
  taken.keys.push_back(index);
  return true;
}

}  // namespace

void hold_keys_from_current_window() {
  const ImGuiWindow* root = current_root();
  if (root == nullptr) return;
  HeldWindows& held = held_windows();
  if (std::ranges::find(held.roots, root->ID) == held.roots.end()) held.roots.push_back(root->ID);
}

bool keys_reach_current_window() {
  const ImGuiWindow* root = current_root();
  // With no current window there is nothing to hold, so keys get through.
  if (root == nullptr) return true;
  const HeldWindows& held = held_windows();
  return std::ranges::find(held.roots, root->ID) == held.roots.end();
}

bool take_key_press(ImGuiKey key, KeyMods mods) { return take_index(ImGui::GetKeyIndex(key), mods); }

bool take_letter_press(char letter, KeyMods mods) {
  if (letter < 'a' || letter > 'z') return false;
  const int a = ImGui::GetKeyIndex(ImGuiKey_A);
  if (a < 0) return false;
  // For example, 'c' gives the index of A plus 2.
  return take_index(a + (letter - 'a'), mods);
}

}  // namespace qo::ui
