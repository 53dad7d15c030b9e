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

Rect intersection_of(const Rect& a, const Rect& b) {
  const Vec2 min{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)};
  return {min, {std::max(min.x, std::min(a.max.x, b.max.x)), std::max(min.y, std::min(a.max.y, b.max.y))}};
}

// NaN becomes 0 too.
Vec2 at_least_zero(Vec2 size) { return {std::max(0.0f, size.x), std::max(0.0f, size.y)}; }

// Hashed as bytes: ImGui reads an empty string range as a C string.
ImGuiID hash_text(std::string_view text, ImGuiID seed) { return ImHashData(text.data(), text.size(), seed); }

}  // namespace

Ui::Ui(UiContext& context, const Rect& max_rect, LayoutDirection direction, std::string_view id_source,
       CrossAlign cross_align)
    : Ui(context, max_rect, direction, hash_text(id_source, ImGui::GetCurrentWindow()->IDStack.back()), cross_align) {}

Ui::Ui(UiContext& context, const Rect& max_rect, ColumnAlign align, std::string_view id_source)
    : Ui(context, max_rect, align, hash_text(id_source, ImGui::GetCurrentWindow()->IDStack.back())) {}

Ui::Ui(UiContext& context, const Rect& max_rect, LayoutDirection direction, ImGuiID id_seed, CrossAlign cross_align)
    : context_(&context),
      max_rect_(max_rect),
      direction_(direction),
      cross_align_(cross_align),
      cursor_x_(direction == LayoutDirection::LeftToRight ? max_rect.min.x : max_rect.max.x),
      item_spacing_(context.style().spacing.item_spacing),
      id_seed_(id_seed) {
  const Vec2 start{cursor_x_, cross_align == CrossAlign::Center ? max_rect.center().y : max_rect.min.y};
  min_rect_ = {start, start};
}

Ui::Ui(UiContext& context, const Rect& max_rect, ColumnAlign align, ImGuiID id_seed)
    : context_(&context),
      max_rect_(max_rect),
      // Rows in a column aligned right fill from the right, so they hug it.
      direction_(align == ColumnAlign::Right ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight),
      column_(true),
      column_align_(align),
      cursor_y_(max_rect.min.y),
      item_spacing_(context.style().spacing.item_spacing),
      id_seed_(id_seed) {
  const float x = align == ColumnAlign::Left    ? max_rect.min.x
                  : align == ColumnAlign::Right ? max_rect.max.x
                                                : max_rect.center().x;
  min_rect_ = {{x, cursor_y_}, {x, cursor_y_}};
}

ImGuiID Ui::next_child_seed() {
  // Counted with the widgets, so a child's ids stay put while the same
  // widgets come before it.
  const ImGuiID seed = ImHashData(&next_id_, sizeof next_id_, id_seed_ ^ 0x9E3779B9u);
  ++next_id_;
  return seed;
}

Ui Ui::inherit(Ui inner) const {
  inner.item_spacing_ = item_spacing_;
  inner.enabled_ = enabled_;
  inner.opacity_ = opacity_;
  return inner;
}

Ui Ui::child(const Rect& max_rect, LayoutDirection direction, CrossAlign cross_align) {
  return inherit(Ui(*context_, max_rect, direction, next_child_seed(), cross_align));
}

Ui Ui::child(const Rect& max_rect, ColumnAlign align) {
  return inherit(Ui(*context_, max_rect, align, next_child_seed()));
}

float Ui::available_width() const {
  if (column_) return std::max(0.0f, max_rect_.width());
  const float room =
      direction_ == LayoutDirection::LeftToRight ? max_rect_.max.x - cursor_x_ : cursor_x_ - max_rect_.min.x;
  return std::max(0.0f, room);
}

void Ui::disable() {
  if (!enabled_) return;
  enabled_ = false;
  opacity_ *= ImGui::GetStyle().DisabledAlpha;
}

Rect Ui::next_place(Vec2 size) const {
  if (column_) {
    const float left = column_align_ == ColumnAlign::Left    ? max_rect_.min.x
                       : column_align_ == ColumnAlign::Right ? max_rect_.max.x - size.x
                                                             : max_rect_.center().x - size.x / 2;
    return Rect::from_min_size({left, cursor_y_}, size);
  }
  const float top = cross_align_ == CrossAlign::Center ? max_rect_.center().y - size.y / 2 : max_rect_.min.y;
  const float left = direction_ == LayoutDirection::LeftToRight ? cursor_x_ : cursor_x_ - size.x;
  return Rect::from_min_size({left, top}, size);
}

Response Ui::take(const Rect& rect, Sense sense) {
  if (column_) {
    cursor_y_ = rect.max.y + item_spacing_.y;
  } else if (direction_ == LayoutDirection::LeftToRight) {
    cursor_x_ = rect.max.x + item_spacing_.x;
  } else {
    cursor_x_ = rect.min.x - item_spacing_.x;
  }
  min_rect_ = union_of(min_rect_, rect);

  // Ids count up within the area, so they stay the same from frame to frame
  // while the area draws the same widgets.
  const ImGuiID id = sense != Sense::Hover ? ImHashData(&next_id_, sizeof next_id_, id_seed_) : 0;
  ++next_id_;
  return this->sense(rect, id, sense, false);
}

Response Ui::allocate_exact_size(Vec2 size, Sense sense) { return take(next_place(at_least_zero(size)), sense); }

Response Ui::add_row(Vec2 initial_size, CrossAlign cross_align, const std::function<void(Ui&)>& add_contents) {
  const Vec2 initial = at_least_zero(initial_size);
  Ui row = child(next_place(initial), direction_, cross_align);
  add_contents(row);
  const Rect covered = row.min_rect();
  if (!column_) return allocate_exact_size({covered.width(), std::max(initial.y, covered.height())}, Sense::Hover);
  // Across a column the row keeps the place its widgets took, which in a
  // centred column starts at the left of its initial size.
  const Rect& place = row.max_rect();
  const Rect taken{{covered.min.x, std::min(place.min.y, covered.min.y)},
                   {covered.max.x, std::max(place.max.y, covered.max.y)}};
  return take(taken, Sense::Hover);
}

Response Ui::add_column(Vec2 initial_size, ColumnAlign align, const std::function<void(Ui&)>& add_contents) {
  const Vec2 initial = at_least_zero(initial_size);
  Ui column = child(next_place(initial), align);
  add_contents(column);
  // Its widgets sit against its edges, so it keeps its width; it is as high
  // as they reach.
  const Rect covered = column.min_rect();
  const Rect& place = column.max_rect();
  const Rect taken{{std::min(place.min.x, covered.min.x), place.min.y},
                   {std::max(place.max.x, covered.max.x), covered.max.y}};
  return take(taken, Sense::Hover);
}

Response Ui::interact(const Rect& rect, std::string_view key, Sense sense) {
  return this->sense(intersection_of(rect, painter().clip_rect()), hash_text(key, id_seed_), sense, true);
}

Response Ui::sense(const Rect& rect, ImGuiID id, Sense sense, bool allow_overlap) {
  Response response{.rect = rect, .enabled = enabled_};
  const ImRect bb = to_im(rect);
  const bool pointer_buttons = sense != Sense::Hover;
  ImGuiItemFlags flags = enabled_ ? ImGuiItemFlags_None : ImGuiItemFlags_Disabled;
  if (sense != Sense::Click) flags |= ImGuiItemFlags_NoNav;
  // This ImGui's ItemAdd does not keep a held item alive, and one that is not
  // kept alive loses its hold in the second frame: a press held longer than a
  // frame would never click.
  ImGui::KeepAliveID(id);
  if (!ImGui::ItemAdd(bb, id, nullptr, flags)) return response;  // clipped away
  if (!pointer_buttons || !enabled_) {
    response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    return response;
  }
  const ImGuiButtonFlags button_flags = allow_overlap ? ImGuiButtonFlags(ImGuiButtonFlags_AllowItemOverlap) : 0;
  response.clicked = ImGui::ButtonBehavior(bb, id, &response.hovered, &response.held, button_flags);
  if (allow_overlap) ImGui::SetItemAllowOverlap();
  response.double_clicked = response.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  if (sense == Sense::Drag) {
    // Whether it was being dragged in the last frame is kept in the window's
    // state storage, so the start is told from the rest of the drag.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const bool dragging = response.held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    response.drag_started = dragging && !storage.GetBool(id);
    storage.SetBool(id, dragging);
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
