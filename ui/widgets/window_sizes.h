// Whether the toolkit's windows have settled. ImGui sizes a self-sizing
// window (a menu's popup) from what the frame before laid out in it: a popup
// is measured in the frame it opens, drawn at that size in the next, and
// takes the size of what it drew only in the one after. A window that
// redraws only after input would stop half way, so the loop asks this after
// every frame and draws again while a window's size still moves.
//
// Main thread, between frames of the context it is asked about.
#pragma once

#include <imgui.h>

#include <utility>
#include <vector>

namespace qo::ui {

class WindowSizes {
 public:
  // After a frame of the current context: true when a window drawn in it
  // was not drawn in the frame before or had another size then. Windows
  // that went away do not count. After `kMostFramesInARow` such frames in a
  // row it answers false once, so a window whose size never holds still
  // cannot keep the loop drawing.
  bool changed_in_last_frame();

  static constexpr int kMostFramesInARow = 8;

 private:
  // Window id and size, by id, of the last frame's active windows.
  std::vector<std::pair<ImGuiID, ImVec2>> sizes_;
  int in_a_row_ = 0;
};

}  // namespace qo::ui
