// What the headless tests of the shell's small pieces share: frames of the
// widgets' test rig and the glyphs of the tooltip the last frame showed.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>
#include <vector>

#include "ui/widgets/tests/keyed_frames.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui::testing {

// The glyph quads of the tooltip window the last frame began; empty when it
// showed no tooltip.
inline std::vector<Quad> tooltip_glyphs() {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (!window->Active || std::string_view(window->Name).substr(0, 9) != "##Tooltip") continue;
    return glyph_quads(*window->DrawList);
  }
  return {};
}

// The sizes of `quads`, in order: two tooltips of the same text match.
inline std::vector<std::pair<float, float>> quad_sizes(const std::vector<Quad>& quads) {
  std::vector<std::pair<float, float>> out;
  for (const Quad& q : quads) out.emplace_back(q.max.x - q.min.x, q.max.y - q.min.y);
  return out;
}

}  // namespace qo::ui::testing
