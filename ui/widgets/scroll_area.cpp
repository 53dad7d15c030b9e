#include "ui/widgets/scroll_area.h"

#include <imgui.h>

#include <algorithm>

namespace qo::ui {
namespace {

// Far below any content: the column inside has no bottom.
constexpr float kUnboundedHeight = 1e6F;

}  // namespace

Response show_scroll_area(Ui& column, std::string_view id, float max_height, ColumnAlign align,
                          const std::function<void(Ui&)>& contents) {
  const float limit = std::max(0.0F, max_height);
  const float width = column.available_width();
  Response taken;
  column.add_column({width, 0}, ColumnAlign::Left, [&](Ui& place) {
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID height_key = ImGui::GetID("content-height");
    const float known = storage.GetFloat(height_key, -1);
    const float child_height = known < 0 ? limit : std::min(known, limit);
    const Vec2 origin = place.max_rect().min;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y));
    float content_height = 0;
    // ImGui reads a size of 0 as "fill what is left".
    if (ImGui::BeginChild("area", ImVec2(std::max(1.0F, width), std::max(1.0F, child_height)), false,
                          ImGuiWindowFlags_NoBackground)) {
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const float inner_width = ImGui::GetContentRegionAvail().x;
      Ui inner = place.child(Rect::from_min_size({top.x, top.y}, {inner_width, kUnboundedHeight}), align);
      contents(inner);
      content_height = std::max(0.0F, inner.min_rect().max.y - top.y);
      // Tells the child how tall its content is; no width, so it never
      // scrolls sideways.
      ImGui::SetCursorScreenPos(top);
      ImGui::Dummy(ImVec2(0, content_height));
    } else {
      content_height = std::max(0.0F, known);
    }
    ImGui::EndChild();
    storage.SetFloat(height_key, content_height);
    if (content_height != known) column.context().requests().request_repaint();
    ImGui::PopID();
    taken = place.allocate_exact_size({width, std::min(content_height, limit)}, Sense::Hover);
  });
  return taken;
}

}  // namespace qo::ui
