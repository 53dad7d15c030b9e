#include "ui/widgets/window_sizes.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

#include "ui/widgets/menus.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

// A context menu opened on the frame a test asks, and a window that grows
// every frame while `growing_`.
class WindowSizesTest : public ::testing::Test, protected testing::KeyedFrames {
 protected:
  WindowSizesTest()
      : KeyedFrames([this](UiContext& context) {
          if (open_) open_context_menu("menu");
          open_ = false;
          show_context_menu(context, "menu", false, 0, [&](Menu& m) {
            m.item("Release notes of the selected app");
            m.item("Hide App");
          });
          if (growing_) {
            ++grown_;
            ImGui::SetNextWindowSize(ImVec2(100.0F + static_cast<float>(grown_), 100));
            ImGui::Begin("growing", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::End();
          }
        }) {}

  // One frame, then what the watch says of it.
  bool frame_changed() {
    frame();
    return sizes_.changed_in_last_frame();
  }
  // Frames until one changed nothing; how many it took.
  int settle() {
    int frames = 1;
    while (frame_changed() && frames < 50) ++frames;
    return frames;
  }
  static std::optional<ImVec2> popup_size() {
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (window->Active && (window->Flags & ImGuiWindowFlags_Popup) != 0) return window->Size;
    }
    return std::nullopt;
  }

  WindowSizes sizes_;
  bool open_ = false;
  bool growing_ = false;
  int grown_ = 0;
};

TEST_F(WindowSizesTest, AMenuOpenedForTheFirstTimeKeepsFramesComingUntilItIsDrawnAtItsFullSize) {
  frame({{400, 200}, false});
  EXPECT_TRUE(sizes_.changed_in_last_frame()) << "the first frame brings the window";
  EXPECT_LT(settle(), 5);
  EXPECT_FALSE(frame_changed()) << "a window at rest asks for nothing";

  // The shell's rule: one frame after the input, and more while a size moves.
  open_ = true;
  frame();
  sizes_.changed_in_last_frame();
  int drawn = 0;
  bool changed = true;
  while (changed && drawn < 50) {
    changed = frame_changed();
    ++drawn;
  }
  EXPECT_GE(drawn, 2) << "one frame after the click shows the popup before it has its size";
  const std::optional<ImVec2> size = popup_size();
  ASSERT_TRUE(size);
  const Rect entry = rect_of("Release notes of the selected app");
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  EXPECT_NEAR(size->x, entry.width() + 2 * padding.x, 1.0F);
  EXPECT_NEAR(size->y, 2 * entry.height() + 2 * padding.y, 1.0F);
  // The last frame drawn was final: the next one looks the same.
  EXPECT_FALSE(frame_changed());
  EXPECT_FLOAT_EQ(popup_size()->x, size->x);

  // A menu that closes asks for nothing more.
  press(ImGuiKey_Escape);
  sizes_.changed_in_last_frame();
  EXPECT_FALSE(popup_size());
  EXPECT_FALSE(frame_changed());
}

TEST_F(WindowSizesTest, AWindowThatNeverHoldsStillDoesNotKeepTheFramesComing) {
  settle();
  growing_ = true;
  int in_a_row = 0;
  while (frame_changed() && in_a_row < 50) ++in_a_row;
  EXPECT_EQ(in_a_row, WindowSizes::kMostFramesInARow);
  EXPECT_TRUE(frame_changed()) << "it counts again after the pause";
}

}  // namespace
}  // namespace qo::ui
