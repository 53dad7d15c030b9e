#include "ui/shell/dialog_frame.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "ui/widgets/key_presses.h"

namespace qo::ui {
namespace {

constexpr float kDialogMargin = 24;
constexpr float kDialogShadowOffset = 8;
constexpr float kDialogShadowBlur = 24;
constexpr std::uint8_t kLightShadowAlpha = 36;
constexpr std::uint8_t kDarkShadowAlpha = 140;
// Far below any body: the column a body is laid out in has no bottom.
constexpr float kUnboundedHeight = 1e6F;

constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                           ImGuiWindowFlags_NoScrollWithMouse;

// Moves the frame's book on to this ImGui frame: the dialog drawn last in
// the frame before becomes the top-most one.
DialogBook& book_for_this_frame(FrameContext& frame) {
  DialogBook* book = frame.store().find(kDialogBookKey);
  if (book == nullptr) {
    frame.store().put(kDialogBookKey, DialogBook{});
    book = frame.store().find(kDialogBookKey);
  }
  const int now = ImGui::GetFrameCount();
  if (book->frame != now) {
    const bool consecutive = book->frame == now - 1;
    book->top_most = consecutive ? std::move(book->drawn_last) : std::string();
    book->drawn_last.clear();
    // Only the dialogs still open keep their height, so closed ones (one
    // per product, per notice) do not pile up; one opened again is sized
    // again unseen.
    std::erase_if(book->heights, [&](const auto& entry) { return !consecutive || !book->drawn.contains(entry.first); });
    book->drawn.clear();
    book->frame = now;
  }
  return *book;
}

void begin_overlay(const char* name, const Rect& rect, ImGuiWindowFlags extra) {
  ImGui::SetNextWindowPos(ImVec2(rect.min.x, rect.min.y));
  ImGui::SetNextWindowSize(ImVec2(std::max(1.0F, rect.width()), std::max(1.0F, rect.height())));
  ImGui::Begin(name, nullptr, kOverlayFlags | extra);
}

}  // namespace

DialogFrame dialog_frame(const Palette& palette) {
  const std::uint8_t alpha = palette.dark != 0 ? kDarkShadowAlpha : kLightShadowAlpha;
  return DialogFrame{
      .fill = palette.background,
      .stroke = {1, palette.scrim},
      .inner_margin = Margin::same(kDialogMargin),
      .corner_radius = 0,
      .shadow = {{0, kDialogShadowOffset}, kDialogShadowBlur, 0, Color32{0, 0, 0, alpha}},
  };
}

DialogFrame popup_frame(const Style& style) {
  const Visuals& v = style.visuals;
  return DialogFrame{
      .fill = v.window_fill,
      .stroke = v.window_stroke,
      .inner_margin = style.spacing.window_margin,
      .corner_radius = v.menu_corner_radius.nw,
      .shadow = v.popup_shadow,
  };
}

std::string dialog_window_name(std::string_view id) {
  return fmt::format("##qorvel-dialog-{:08x}", ImHashStr(id.data(), id.size()));
}

bool show_dialog(UiContext& context, FrameContext& frame, std::string_view id, const Rect& screen,
                 const DialogFrame& style, float width, bool dismissable, const std::function<void(Ui&)>& body) {
  DialogBook& book = book_for_this_frame(frame);
  const bool top_most = book.top_most == id;
  // The card of the dialog drawn before this one in this frame, which this
  // one stacks above.
  ImGuiWindow* below =
      book.drawn_last.empty() ? nullptr : ImGui::FindWindowByName(dialog_window_name(book.drawn_last).c_str());
  book.drawn_last.assign(id);

  const std::string backdrop_name = fmt::format("##qorvel-dialog-backdrop-{:08x}", ImHashStr(id.data(), id.size()));
  const std::string card_name = dialog_window_name(id);

  const auto remembered = book.heights.find(id);
  // A body never drawn before is laid out unseen first, to learn its height.
  const bool sizing = remembered == book.heights.end();
  const float body_width = std::max(0.0F, width);
  const float body_height = sizing ? 0.0F : remembered->second;
  const Margin& m = style.inner_margin;
  const Vec2 card_size{body_width + m.left + m.right, body_height + m.top + m.bottom};
  const Vec2 centre = screen.center();
  // Whole points, so the card's edges and its text stay sharp.
  const Rect card =
      Rect::from_min_size({std::floor(centre.x - card_size.x / 2), std::floor(centre.y - card_size.y / 2)}, card_size);
  const Rect hidden{screen.min, screen.min};

  // The backdrop: dims the window and takes every click outside the card.
  // Clicking it does not raise it over its card; it is raised, with its
  // card, when it appears or when the dialog drawn before it came to stand
  // above it, so dialogs stack in drawing order.
  begin_overlay(backdrop_name.c_str(), screen, ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGuiWindow* backdrop_window = ImGui::GetCurrentWindow();
  const bool raise =
      ImGui::IsWindowAppearing() ||
      (below != nullptr && ImGui::FindWindowDisplayIndex(below) > ImGui::FindWindowDisplayIndex(backdrop_window));
  if (raise) ImGui::BringWindowToDisplayFront(backdrop_window);
  bool backdrop_clicked = false;
  {
    const Rect clip = sizing ? hidden : screen;
    ImGui::PushClipRect(ImVec2(clip.min.x, clip.min.y), ImVec2(clip.max.x, clip.max.y), false);
    Ui backdrop(context, screen, ColumnAlign::Left, backdrop_name);
    backdrop.painter().rect(screen, {}, kDialogBackdrop, {});
    backdrop_clicked = backdrop.interact(screen, "backdrop", Sense::Click).clicked;
    ImGui::PopClipRect();
  }
  ImGui::End();

  // The card, above its backdrop.
  begin_overlay(card_name.c_str(), card, 0);
  if (raise || ImGui::IsWindowAppearing()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  float height = 0;
  {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(&list, 2);
    splitter.SetCurrentChannel(&list, 1);
    // The body may reach past the card it was centred by; it is clipped to
    // the window, not to the card.
    const Rect clip = sizing ? hidden : screen;
    ImGui::PushClipRect(ImVec2(clip.min.x, clip.min.y), ImVec2(clip.max.x, clip.max.y), false);
    const Vec2 origin{card.min.x + m.left, card.min.y + m.top};
    Ui column(context, Rect::from_min_size(origin, {body_width, kUnboundedHeight}), ColumnAlign::Left, card_name);
    body(column);
    height = std::max(0.0F, column.min_rect().max.y - origin.y);

    // Under the body: the shadow, the fill and the stroke of the card as
    // tall as the body came out this frame.
    splitter.SetCurrentChannel(&list, 0);
    const Rect drawn = Rect::from_min_size(card.min, {card_size.x, height + m.top + m.bottom});
    const Painter painter(list, context.engine(), context.textures(), clip);
    painter.shadow(drawn, style.shadow);
    painter.rect(drawn, CornerRadius::same(style.corner_radius), style.fill, style.stroke);
    ImGui::PopClipRect();
    splitter.Merge(&list);
  }
  ImGui::End();

  if (sizing || height != body_height) context.requests().request_repaint();
  book.heights.insert_or_assign(std::string(id), height);
  book.drawn.emplace(id);

  if (!dismissable) return false;
  if (backdrop_clicked) return true;
  // Escape belongs to an open popup first, and to the top-most dialog only.
  if (top_most && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && take_key_press(ImGuiKey_Escape)) return true;
  return false;
}

}  // namespace qo::ui
