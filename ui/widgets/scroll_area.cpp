#include "ui/widgets/scroll_area.h"

#include <imgui.h>
#include <imgui_internal.h>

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
    const ImRect clip = ImGui::GetCurrentWindowRead()->ClipRect;
    const bool out_of_sight = clip.Min.x >= origin.x + width || clip.Max.x <= origin.x ||
                              clip.Min.y >= origin.y + child_height || clip.Max.y <= origin.y;
    if (out_of_sight) {
      // ImGui skips a child window that is clipped away, as a dialog is
      // while it is sized unseen: the content is laid out in place instead
      // (clipped too), so its height is learnt all the same.
      Ui inner = place.child(Rect::from_min_size(origin, {width, kUnboundedHeight}), align);
      contents(inner);
      content_height = std::max(0.0F, inner.min_rect().max.y - origin.y);
    } else if (ImGui::BeginChild("area", ImVec2(std::max(1.0F, width), std::max(1.0F, child_height)), false,
                          ImGuiWindowFlags_NoBackground)) {
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const float inner_width = ImGui::GetContentRegionAvail().x;
      // Content that fits is clipped as it would be without the area, so
      // what is drawn just past its last row (a button's shadow) shows.
      const bool fits = known >= 0 && known <= limit;
      if (fits) ImGui::PushClipRect(clip.Min, clip.Max, false);
      Ui inner = place.child(Rect::from_min_size({top.x, top.y}, {inner_width, kUnboundedHeight}), align);
      contents(inner);
      if (fits) ImGui::PopClipRect();
      content_height = std::max(0.0F, inner.min_rect().max.y - top.y);
      // Tells the child how tall its content is; no width, so it never
      // scrolls sideways.
      ImGui::SetCursorScreenPos(top);
      ImGui::Dummy(ImVec2(0, content_height));
      ImGui::EndChild();
    } else {
      content_height = std::max(0.0F, known);
      ImGui::EndChild();
    }
    storage.SetFloat(height_key, content_height);
    if (content_height != known) column.context().requests().request_repaint();
    ImGui::PopID();
    taken = place.allocate_exact_size({width, std::min(content_height, limit)}, Sense::Hover);
  });
  return taken;
}

}  // namespace qo::ui
