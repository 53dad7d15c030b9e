// Widget frames driven by the pointer and the keyboard as a hand drives
// them: a key goes down for one frame and up in the next, a click is a
// press and a release, and widgets are found in the frame's log by text.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui::testing {

inline ImVec2 centre_of(const Rect& r) { return ImVec2(r.center().x, r.center().y); }

class KeyedFrames {
 public:
  // `draw` runs inside every frame's window.
  explicit KeyedFrames(std::function<void(UiContext&)> draw) : draw_(std::move(draw)) {
    // Key indices as a back end maps them: each key its own.
    ImGuiIO& io = ImGui::GetIO();
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  }

  // One frame with `pointer` and, when given, `key` down in it.
  void frame(Pointer pointer, std::optional<ImGuiKey> key = std::nullopt) {
    ImGuiIO& io = ImGui::GetIO();
    if (key) io.KeysDown[*key] = true;
    last_ = &frames_.frame(pointer, draw_);
    if (key) io.KeysDown[*key] = false;
    pointer_ = pointer;
  }
  // One frame more with the pointer where it is.
  void frame() { frame(pointer_); }
  void press(ImGuiKey key) {
    frame(pointer_, key);
    frame(pointer_);
  }
  // A press and release of the primary button at `at`, then a frame at rest.
  void click(ImVec2 at) {
    frame({at, false});
    frame({at, true});
    frame({at, false});
    frame({at, false});
  }

  // The first widget of the last frame with `label`, of `kind` when given.
  std::optional<WidgetRecord> widget(std::string_view label, std::optional<WidgetKind> kind = std::nullopt) const {
    for (const WidgetRecord& r : frames_.widget_log().records()) {
      if (r.info.label == label && (!kind || r.info.kind == *kind)) return r;
    }
    return std::nullopt;
  }
  Rect rect_of(std::string_view label) const {
    const auto found = widget(label);
    EXPECT_TRUE(found) << label;
    return found ? found->rect : Rect{};
  }
  // The entries of every open menu in the last frame, in the order drawn.
  std::vector<std::string> menu_entries() const {
    std::vector<std::string> out;
    for (const WidgetRecord& r : frames_.widget_log().records()) {
      if (r.info.kind == WidgetKind::MenuItem) out.push_back(r.info.label);
    }
    return out;
  }
  // The window's draw list in the last frame.
  const ImDrawList& draw_list() const { return *last_; }
  Pointer pointer() const { return pointer_; }
  WidgetFrames& frames() { return frames_; }

 private:
  WidgetFrames frames_;
  std::function<void(UiContext&)> draw_;
  Pointer pointer_;
  const ImDrawList* last_ = nullptr;
};

}  // namespace qo::ui::testing
