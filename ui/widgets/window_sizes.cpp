/*
 * Compares the active windows' sizes, matched by id, with those kept from the previous call, then
 * keeps the new ones for the next.
 */
#include "ui/widgets/window_sizes.h"

#include <imgui_internal.h>

#include <algorithm>

namespace qo::ui {

bool WindowSizes::changed_in_last_frame() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  std::vector<std::pair<ImGuiID, ImVec2>> now;
  now.reserve(static_cast<std::size_t>(g.Windows.Size));
  for (const ImGuiWindow* window : g.Windows) {
    if (window->Active) now.emplace_back(window->ID, window->Size);
  }
  // The binary search in the next call relies on this order.
  std::ranges::sort(now, {}, &std::pair<ImGuiID, ImVec2>::first);
  bool changed = false;
  for (const auto& [id, size] : now) {
    const auto before = std::ranges::lower_bound(sizes_, id, {}, &std::pair<ImGuiID, ImVec2>::first);
    if (before == sizes_.end() || before->first != id || before->second.x != size.x || before->second.y != size.y) {
      changed = true;
      break;
    }
  }
  sizes_ = std::move(now);
  in_a_row_ = changed ? in_a_row_ + 1 : 0;
  // Eight changed frames in a row answer true; the ninth answers false and restarts the count.
  if (in_a_row_ > kMostFramesInARow) {
    in_a_row_ = 0;
    return false;
  }
  return changed;
}

}  // namespace qo::ui
