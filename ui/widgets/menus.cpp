#include "ui/widgets/menus.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ui/design/imgui_style.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/key_presses.h"

namespace qo::ui {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kEntryPadding = 10;  // between a popup's edge and an entry's text
constexpr float kCheckColumn = 20;   // the check mark's room on the reading side
constexpr float kShortcutGap = 28;   // at least between an entry's text and its shortcut
constexpr float kSeparatorHeight = 9;
constexpr float kHighlightRadius = 4;
constexpr float kArrowLength = 4;  // of a submenu entry's arrow, from its back to its tip
constexpr std::size_t kMaxBarMenus = 16;
constexpr ImGuiID kSubmenuSeed = 0x5BD1E995;

// The slots a popup keeps in its opener's state storage.
enum class Slot : int {
  Highlight = 1,
  Width = 2,
  HasChecks = 3,
  PointerX = 4,
  PointerY = 5,
  SeenX = 6,
  SeenY = 7,
  OpenedFrame = 8,
  Height = 9,
};

ImGuiID slot_id(ImGuiID popup, Slot slot) {
  const int k = static_cast<int>(slot);
  return ImHashData(&k, sizeof k, popup);
}

FontId entry_font(const Style& style) {
  const auto font = style.text_styles.find(TextStyle::Button);
  return font != style.text_styles.end() ? font->second : FontId{};
}

Color32 text_color(const Visuals& visuals) {
  return visuals.override_text_color.value_or(visuals.widgets.inactive.fg_stroke.color);
}

// Keeps where the popup last saw the pointer; true when it has moved since.
bool pointer_moved(ImGuiStorage& storage, ImGuiID popup) {
  const ImVec2 at = ImGui::GetMousePos();
  const ImGuiID x = slot_id(popup, Slot::SeenX);
  const ImGuiID y = slot_id(popup, Slot::SeenY);
  const bool moved = storage.GetFloat(x, at.x) != at.x || storage.GetFloat(y, at.y) != at.y;
  storage.SetFloat(x, at.x);
  storage.SetFloat(y, at.y);
  return moved;
}

// Whether the pointer lies on an open popup at `level` of ImGui's stack or
// above. ImGui's own hovered window is the one under the pointer of the
// frame before.
bool pointer_on_popup_from(int level) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = std::max(level, 0); i < g.OpenPopupStack.Size; ++i) {
    const ImGuiWindow* window = g.OpenPopupStack[i].Window;
    if (window != nullptr && window->WasActive && window->Rect().Contains(g.IO.MousePos)) return true;
  }
  return false;
}

}  // namespace

bool key_pressed(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, true);
}

Menu::Menu(UiContext& context, ImGuiStorage& storage, ImGuiID id, bool rtl, Vec2 origin, float min_width,
           const Menu* parent)
    : context_(context),
      storage_(storage),
      id_(id),
      rtl_(rtl),
      origin_(origin),
      is_submenu_(parent != nullptr),
      width_(std::max(min_width, storage.GetFloat(slot_id(id, Slot::Width), 0))),
      measured_(min_width),
      has_checks_(storage.GetBool(slot_id(id, Slot::HasChecks), false)),
      highlight_(storage.GetInt(slot_id(id, Slot::Highlight), kNoHighlight)),
      y_(origin.y) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  level_ = g.BeginPopupStack.Size - 1;
  root_level_ = parent != nullptr ? parent->root_level_ : level_;
  // The key press that opened the popup this frame is not one for it.
  keys_ = g.OpenPopupStack.Size == g.BeginPopupStack.Size &&
          storage.GetInt(slot_id(id, Slot::OpenedFrame), -1) != ImGui::GetFrameCount();
  // Only a pointer that moves takes the highlight, so one resting on the
  // menu leaves the keys alone.
  pointer_moved_ = pointer_moved(storage, id);
  // While a submenu is open ImGui lets nothing under it be hovered, so the
  // pointer's place in this popup is read directly.
  pointer_here_ = g.CurrentWindow->Rect().Contains(g.IO.MousePos) && !pointer_on_popup_from(level_ + 1);
}

bool Menu::item(std::string_view text, std::string_view shortcut, bool enabled) {
  return entry(text, shortcut, enabled, Mark::None).chosen;
}

bool Menu::colored_item(std::string_view text, Color32 color, bool enabled) {
  return entry(text, {}, enabled, Mark::None, color).chosen;
}

bool Menu::check_item(std::string_view text, bool checked, bool enabled) {
  return entry(text, {}, enabled, checked ? Mark::Checked : Mark::Check).chosen;
}

void Menu::submenu(std::string_view text, const std::function<void(Menu&)>& contents, bool enabled) {
  const int index = count_;
  const ImGuiID child = ImHashData(&index, sizeof index, id_ ^ kSubmenuSeed);
  const Entry e = entry(text, {}, enabled, Mark::Arrow);
  if (e.highlighted) highlighted_submenu_ = child;
  if (!ImGui::IsPopupOpen(child, ImGuiPopupFlags_None)) {
    const bool pointer_rests =
        e.highlighted && pointer_here_ &&
        ImGui::IsMouseHoveringRect(ImVec2(e.rect.min.x, e.rect.min.y), ImVec2(e.rect.max.x, e.rect.max.y));
    if (e.chosen) {
      open_menu_popup(child, kHighlightFirstEntry);
    } else if (pointer_rests) {
      open_menu_popup(child);
    } else {
      return;
    }
  }
  // Beside this popup, its first entry level with this one (or its last,
  // when it would run past the window's bottom).
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const Rect anchor{{e.rect.min.x - padding.x, e.rect.min.y - padding.y},
                    {e.rect.max.x + padding.x, e.rect.max.y + padding.y}};
  run(context_, child, anchor, MenuSide::Beside, rtl_, 0, contents, this, nullptr);
}

void Menu::separator() {
  const Rect rect = Rect::from_min_size({origin_.x, y_}, {width_, kSeparatorHeight});
  y_ += kSeparatorHeight;
  Ui area(context_, rect, LayoutDirection::LeftToRight, "##separator");
  const float y = std::floor(rect.center().y) + 0.5F;
  area.painter().line_segment({rect.min.x, y}, {rect.max.x, y},
                              Stroke{1, context_.style().visuals.widgets.noninteractive.bg_stroke.color});
}

void Menu::close_submenu() const {
  if (ImGui::GetCurrentContext()->OpenPopupStack.Size > level_ + 1) ImGui::ClosePopupToLevel(level_ + 1, false);
}

Menu::Entry Menu::entry(std::string_view text, std::string_view shortcut, bool enabled, Mark mark,
                        std::optional<Color32> own_color) {
  const int index = count_++;
  saw_checks_ = saw_checks_ || mark == Mark::Check || mark == Mark::Checked;

  const Style& style = context_.style();
  const FontId font = entry_font(style);
  const Rect rect = Rect::from_min_size({origin_.x, y_}, {width_, kMenuEntryHeight});
  y_ += kMenuEntryHeight;

  // Ids from the popup and the entry's place.
  ImGui::PushID(index);
  Ui row(context_, rect, rtl_ ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, "##entry");
  ImGui::PopID();
  if (!enabled) row.disable();
  const Response response = row.allocate_exact_size(rect.size(), Sense::Click);
  const bool pointer_on_entry =
      pointer_here_ && ImGui::IsMouseHoveringRect(ImVec2(rect.min.x, rect.min.y), ImVec2(rect.max.x, rect.max.y));
  if (pointer_on_entry && pointer_moved_) {
    highlight_ = enabled ? index : kNoHighlight;
    before_ = enabled ? last_ : kNoHighlight;
    after_ = kNoHighlight;
    // Moving on to another entry closes the submenu of the one before.
    if (mark != Mark::Arrow) close_submenu();
  }
  if (enabled) {
    if (first_ == kNoHighlight) {
      first_ = index;
    } else if (second_ == kNoHighlight) {
      second_ = index;
    }
    if (highlight_ >= 0 && index < highlight_) before_ = index;
    if (highlight_ >= 0 && index > highlight_ && after_ == kNoHighlight) after_ = index;
    last_ = index;
  }
  const bool highlighted = enabled && highlight_ == index;
  const bool chosen = enabled && !chosen_ &&
                      (response.clicked || (keys_ && highlighted &&
                                            (take_key_press(ImGuiKey_Enter) || take_key_press(ImGuiKey_KeyPadEnter))));

  const Painter painter = row.painter();
  const bool visible = painter.is_visible() && rect.intersects(painter.clip_rect());
  const Color32 color =
      highlighted ? style.visuals.selection.stroke.color : own_color.value_or(text_color(style.visuals));
  const float check = has_checks_ ? kCheckColumn : 0;
  const float cy = rect.center().y;
  // Where a text stands: from the reading edge past the check column
  // (`at_start`), or against the far edge.
  const auto text_rect = [&](const BidiLayout& l, bool at_start) {
    const bool left = at_start != rtl_;
    const float x = left ? rect.min.x + kEntryPadding + (at_start ? check : 0)
                         : rect.max.x - kEntryPadding - (at_start ? check : 0) - l.width;
    return Rect::from_min_size({x, cy - l.height / 2}, {l.width, l.height});
  };
  if (visible && highlighted) {
    painter.rect(rect, CornerRadius::same(kHighlightRadius), style.visuals.selection.bg_fill, Stroke{});
  }
  // Each layout is used before the next is asked for: the engine's cache
  // keeps only what this frame has not pushed out.
  const BidiLayout& layout = cached_bidi_layout(painter.engine(), text, rtl_, font, kInfinity);
  float wanted = 2 * kEntryPadding + check + layout.width;
  if (visible) paint_bidi_layout(layout, painter, text_rect(layout, true), BidiAlign::Left, color);
  if (!shortcut.empty()) {
    const BidiLayout& keys = cached_bidi_layout(painter.engine(), shortcut, false, font, kInfinity);
    wanted += kShortcutGap + keys.width;
    if (visible) {
      paint_bidi_layout(keys, painter, text_rect(keys, false), BidiAlign::Left,
                        highlighted ? color : style.visuals.weak_text_color);
    }
  }
  if (mark == Mark::Arrow) {
    wanted += kShortcutGap;
    if (visible) {
      // A small triangle pointing to the side the submenu opens on.
      const float tip = rtl_ ? rect.min.x + kEntryPadding : rect.max.x - kEntryPadding;
      const float back = rtl_ ? tip + kArrowLength : tip - kArrowLength;
      painter.draw_list().AddTriangleFilled(ImVec2(back, cy - kArrowLength), ImVec2(back, cy + kArrowLength),
                                            ImVec2(tip, cy), to_straight_u32(painter.tint(color)));
    }
  }
  measured_ = std::max(measured_, wanted);
  if (visible && mark == Mark::Checked) {
    const float cx =
        rtl_ ? rect.max.x - kEntryPadding - kCheckColumn / 2 : rect.min.x + kEntryPadding + kCheckColumn / 2;
    const Vec2 tick[] = {{cx - 5, cy}, {cx - 1.5F, cy + 3.5F}, {cx + 5, cy - 4}};
    painter.line(tick, Stroke{1.8F, color});
  }
  row.describe(
      response, WidgetKind::MenuItem, text, enabled,
      mark == Mark::Check || mark == Mark::Checked ? std::optional<bool>(mark == Mark::Checked) : std::nullopt);
  if (chosen && mark != Mark::Arrow) {
    chosen_ = true;
    ImGui::ClosePopupToLevel(root_level_, true);
  }
  return {chosen, highlighted, rect};
}

void Menu::finish() {
  // ImGui sizes the popup to what its own layout saw.
  ImGui::SetCursorScreenPos(ImVec2(origin_.x, origin_.y));
  ImGui::Dummy(ImVec2(width_, y_ - origin_.y));
  storage_.SetFloat(slot_id(id_, Slot::Width), measured_);
  storage_.SetFloat(slot_id(id_, Slot::Height), y_ - origin_.y);
  storage_.SetBool(slot_id(id_, Slot::HasChecks), saw_checks_);

  if (highlight_ >= count_) highlight_ = kNoHighlight;
  if (highlight_ == kHighlightFirstEntry && first_ != kNoHighlight) {
    highlight_ = first_;
    before_ = kNoHighlight;
    after_ = second_;
  }
  if (keys_ && !chosen_) {
    // The keys a menu answers are taken, so the side bar or a dialog under
    // it does not act on the same press.
    // Towards the reading direction's end, and back.
    const ImGuiKey forward = rtl_ ? ImGuiKey_LeftArrow : ImGuiKey_RightArrow;
    const ImGuiKey back = rtl_ ? ImGuiKey_RightArrow : ImGuiKey_LeftArrow;
    // Round from the last entry to the first and back; with no entry
    // highlighted Down takes the first and Up the last.
    const bool down = take_key_press(ImGuiKey_DownArrow);
    const bool up = take_key_press(ImGuiKey_UpArrow);
    if (down != up && first_ != kNoHighlight) {
      if (down) highlight_ = after_ != kNoHighlight ? after_ : first_;
      if (up) highlight_ = before_ != kNoHighlight ? before_ : last_;
    }
    if (highlighted_submenu_ != 0 && take_key_press(forward)) {
      open_menu_popup(highlighted_submenu_, kHighlightFirstEntry);
    } else if (is_submenu_ && take_key_press(back)) {
      ImGui::ClosePopupToLevel(level_, true);
    } else if (!is_submenu_ && steps_) {
      if (take_key_press(ImGuiKey_LeftArrow)) step_ = -1;
      if (take_key_press(ImGuiKey_RightArrow)) step_ = 1;
    }
    if (take_key_press(ImGuiKey_Escape)) ImGui::ClosePopupToLevel(level_, true);
  }
  storage_.SetInt(slot_id(id_, Slot::Highlight), chosen_ ? kNoHighlight : highlight_);
}

bool Menu::run(UiContext& context, ImGuiID id, const Rect& anchor, MenuSide side, bool rtl, float min_width,
               const std::function<void(Menu&)>& contents, const Menu* parent, int* step) {
  if (step != nullptr) *step = 0;
  if (!ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) return false;
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  // Placed by the size its entries took last frame; on the first frame
  // ImGui only measures a popup and does not show it.
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const Vec2 size{std::max(min_width, storage.GetFloat(slot_id(id, Slot::Width), 0)) + 2 * padding.x,
                  storage.GetFloat(slot_id(id, Slot::Height), 0) + 2 * padding.y};
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  const Rect window = Rect::from_min_size({viewport.Pos.x, viewport.Pos.y}, {viewport.Size.x, viewport.Size.y});
  const Rect placed = place_menu(anchor, size, window, side, rtl);
  ImGui::SetNextWindowPos(ImVec2(placed.min.x, placed.min.y), ImGuiCond_Always);
  if (!ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
    return false;
  }
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  Menu menu(context, storage, id, rtl, {origin.x, origin.y}, min_width, parent);
  menu.steps_ = step != nullptr;
  contents(menu);
  menu.finish();
  ImGui::EndPopup();
  if (step != nullptr) *step = menu.step_;
  return true;
}

void open_menu_popup(ImGuiID id, int highlight) {
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  storage.SetInt(slot_id(id, Slot::Highlight), highlight);
  storage.SetInt(slot_id(id, Slot::OpenedFrame), ImGui::GetFrameCount());
  pointer_moved(storage, id);
  ImGui::OpenPopupEx(id);
}

bool show_menu_popup(UiContext& context, ImGuiID id, const Rect& anchor, bool rtl, float min_width,
                     const std::function<void(Menu&)>& contents, int* step) {
  return Menu::run(context, id, anchor, MenuSide::Below, rtl, min_width, contents, nullptr, step);
}

void show_menu_bar(Ui& bar, std::string_view id, std::span<const MenuSpec> menus, float height) {
  const std::size_t n = std::min(menus.size(), kMaxBarMenus);
  const bool rtl = bar.prefers_right_to_left();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID base = window->GetID(id.data(), id.data() + id.size());
  const auto popup_id = [base](std::size_t i) { return ImHashData(&i, sizeof i, base); };

  std::size_t open = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (ImGui::IsPopupOpen(popup_id(i), ImGuiPopupFlags_None)) open = i;
  }
  // While a menu is open ImGui lets nothing under it be hovered, so the
  // pointer's place on the bar is read directly. Only a pointer that moves
  // switches menus, so one resting on a title leaves the arrow keys alone.
  const ImVec2 delta = ImGui::GetIO().MouseDelta;
  const bool pointer_on_bar = (delta.x != 0 || delta.y != 0) && !pointer_on_popup_from(0);
  std::array<Rect, kMaxBarMenus> titles{};
  std::size_t to_open = n;
  for (std::size_t i = 0; i < n; ++i) {
    const Response r = show_bidi_button(bar, menus[i].title, rtl,
                                        i == open ? BidiButtonKind::Selected : BidiButtonKind::Unselected, 0, height);
    titles[i] = r.rect;
    if (r.clicked && open == n) {
      to_open = i;
    } else if (open != n && i != open && pointer_on_bar &&
               ImGui::IsMouseHoveringRect(ImVec2(r.rect.min.x, r.rect.min.y), ImVec2(r.rect.max.x, r.rect.max.y))) {
      to_open = i;
    }
  }
  if (to_open != n) open_menu_popup(popup_id(to_open));

  std::size_t step_to = n;
  for (std::size_t i = 0; i < n; ++i) {
    int step = 0;
    show_menu_popup(bar.context(), popup_id(i), titles[i], rtl, 0, menus[i].contents, &step);
    if (step != 0) {
      // The bar's order runs from the right when mirrored.
      const long target = static_cast<long>(i) + (rtl ? -step : step);
      step_to = static_cast<std::size_t>((target + static_cast<long>(n)) % static_cast<long>(n));
    }
  }
  if (step_to != n) open_menu_popup(popup_id(step_to), kHighlightFirstEntry);
}

void open_context_menu(std::string_view id) {
  const ImGuiID popup = ImGui::GetCurrentWindow()->GetID(id.data(), id.data() + id.size());
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImVec2 at = ImGui::GetMousePos();
  storage.SetFloat(slot_id(popup, Slot::PointerX), at.x);
  storage.SetFloat(slot_id(popup, Slot::PointerY), at.y);
  open_menu_popup(popup);
}

bool show_context_menu(UiContext& context, std::string_view id, bool base_rtl, float min_width,
                       const std::function<void(Menu&)>& contents) {
  const ImGuiID popup = ImGui::GetCurrentWindow()->GetID(id.data(), id.data() + id.size());
  const ImGuiStorage& storage = *ImGui::GetStateStorage();
  const Vec2 at{storage.GetFloat(slot_id(popup, Slot::PointerX)), storage.GetFloat(slot_id(popup, Slot::PointerY))};
  return show_menu_popup(context, popup, Rect{at, at}, base_rtl, min_width, contents);
}

}  // namespace qo::ui
