#include "ui/widgets/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace qo::ui {
namespace {

ImRect to_im(const Rect& r) { return ImRect(r.min.x, r.min.y, r.max.x, r.max.y); }

Rect union_of(const Rect& a, const Rect& b) {
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)},
          {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

}  // namespace

Ui::Ui(UiContext& context, const Rect& max_rect, LayoutDirection direction, std::string_view id_source)
    : context_(&context),
      max_rect_(max_rect),
      direction_(direction),
      cursor_x_(direction == LayoutDirection::LeftToRight ? max_rect.min.x : max_rect.max.x),
      // Hashed as bytes: ImGui reads an empty string range as a C string.
      id_seed_(ImHashData(id_source.data(), id_source.size(), ImGui::GetCurrentWindow()->IDStack.back())) {
  const Vec2 start{cursor_x_, max_rect.min.y};
  min_rect_ = {start, start};
}

float Ui::available_width() const {
  const float room =
      direction_ == LayoutDirection::LeftToRight ? max_rect_.max.x - cursor_x_ : cursor_x_ - max_rect_.min.x;
  return std::max(0.0f, room);
}

void Ui::disable() {
  if (!enabled_) return;
  enabled_ = false;
  opacity_ *= ImGui::GetStyle().DisabledAlpha;
}

Response Ui::allocate_exact_size(Vec2 size, Sense sense) {
  size = {std::max(0.0f, size.x), std::max(0.0f, size.y)};  // NaN becomes 0
  const float spacing = style().spacing.item_spacing.x;
  Rect rect;
  if (direction_ == LayoutDirection::LeftToRight) {
    rect = Rect::from_min_size({cursor_x_, max_rect_.min.y}, size);
    cursor_x_ = rect.max.x + spacing;
  } else {
    rect = Rect::from_min_size({cursor_x_ - size.x, max_rect_.min.y}, size);
    cursor_x_ = rect.min.x - spacing;
  }
  min_rect_ = union_of(min_rect_, rect);

  Response response{.rect = rect, .enabled = enabled_};
  const ImRect bb = to_im(rect);
  const bool clickable = sense == Sense::Click;
  // Ids count up within the area, so they stay the same from frame to frame
  // while the area draws the same widgets.
  const ImGuiID id = clickable ? ImHashData(&next_id_, sizeof next_id_, id_seed_) : 0;
  ++next_id_;
  ImGuiItemFlags flags = enabled_ ? ImGuiItemFlags_None : ImGuiItemFlags_Disabled;
  if (!clickable) flags |= ImGuiItemFlags_NoNav;
  if (!ImGui::ItemAdd(bb, id, nullptr, flags)) return response;  // clipped away
  if (clickable && enabled_) {
    response.clicked = ImGui::ButtonBehavior(bb, id, &response.hovered, &response.held);
  } else {
    response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }
  return response;
}

Painter Ui::painter() const {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 clip_min = list.GetClipRectMin();
  const ImVec2 clip_max = list.GetClipRectMax();
  return Painter(list, context_->engine(), context_->textures(), {{clip_min.x, clip_min.y}, {clip_max.x, clip_max.y}},
                 opacity_);
}

void Ui::describe(const Response& response, WidgetInfo info) const {
  context_->widget_log().record(std::move(info), response.rect);
}

void Ui::describe(const Response& response, WidgetKind kind, std::string_view label, bool enabled,
                  std::optional<bool> selected) const {
  context_->widget_log().record(kind, label, enabled, selected, response.rect);
}

}  // namespace qo::ui
