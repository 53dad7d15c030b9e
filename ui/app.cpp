/*
 * Draws the launcher's window anew on each call to draw_window, in immediate mode. Language and
 * motion are settled first, because the layout helpers read the current language and a frame with
 * freshly installed fonts stops there. The panels are then cut one after another from a shared
 * Remaining rectangle, so the order of the calls is the layout, and the catalogue takes what is
 * left. Dialogs, notices and the window's own border follow once the main ImGui window has ended.
 * What must last between frames, such as the side bar's width or a resize under way, sits in UiApp
 * or the frame's store.
 */
#include "ui/app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/design/palette.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/shell/dialog_frame.h"
#include "ui/shell/dialogs.h"
#include "ui/shell/menu_bar.h"
#include "ui/shell/navigation_pane.h"
#include "ui/shell/review_updates.h"
#include "ui/shell/status_bar.h"
#include "ui/shell/top_bar.h"
#include "ui/shell/updates_strip.h"
#include "ui/state/catalogue_list.h"
#include "ui/state/command_bridge.h"
#include "ui/state/frame_cache.h"
#include "ui/state/hand_over.h"
#include "ui/state/notices.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/window_catalogue.h"
#include "ui/state/window_edges.h"
#include "ui/text/interface_fonts.h"
#include "ui/views/catalog_body.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/key_presses.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/window_buttons.h"

namespace qo::ui {
namespace {

// A resize of the side bar from its edge is under way.
constexpr HandOverKey<bool> kNavigationResizingKey{"qorvel-navigation-resizing"};

constexpr float kPanelMinHeight = 20;
// Delays handed to request_repaint_after: running work is redrawn five times as often as a notice
// that merely waits to expire.
constexpr double kBusyRepaint = 0.05;
constexpr double kNoticeRepaint = 0.25;
constexpr double kMotionQueryInterval = 1.0;
constexpr Color32 kBannerFill = Color32::from_rgba(0x960000FF);

// The notices' corner of the window and their look.
constexpr float kNoticesSideInset = 20;
// Measured from the window's bottom edge. The status bar takes 40 of these 52 points, so the stack
// ends 12 points above it.
constexpr float kNoticesBottomInset = 52;
constexpr float kNoticesWidth = 380;
constexpr float kNoticeGap = 6;
constexpr float kNoticeMarginX = 14;
constexpr float kNoticeMarginY = 10;
constexpr float kNoticeMark = 6;

// Reads the current language, which make_language_current sets at the start of a frame; asked
// earlier, it would still answer for the previous language.
bool arabic_interface() { return current_language().code == "ar"; }

// Chooses between two layouts: true gives the header row with the launcher's name, the menu bar,
// the updates strip and the side bar; false gives the classic top bar and none of those panels.
bool publishable() { return window_profile().publishable; }

// The values go into Margin by position, left and right before top and bottom, so the order must
// match how Margin declares its members.
Margin margin(float left, float right, float top, float bottom) { return {left, right, top, bottom}; }

// Margins wider than the rectangle give an empty one, never an inverted one: a width from 0 to 30
// with 20 on both sides starts at 20 and, as 30 - 20 = 10 lies before that, also ends at 20.
Rect inset(const Rect& r, const Margin& m) {
  return {{r.min.x + m.left, r.min.y + m.top},
          {std::max(r.min.x + m.left, r.max.x - m.right), std::max(r.min.y + m.top, r.max.y - m.bottom)}};
}

// The line the toolkit draws along a panel's inner edge.
void panel_separator(const Painter& painter, Vec2 a, Vec2 b, const Style& style) {
  painter.line_segment(a, b, {1, style.visuals.widgets.noninteractive.bg_stroke.color});
}

// The rectangle the frame has not given to a panel yet.
struct Remaining {
  // Shrunk by each panel as it is drawn. A panel cut early spans the full side, and a later one
  // gets only what lies beside or below it, so moving a call changes the layout.
  Rect rect;
};

// A top panel whose height comes from its content (at least `min_height`):
// the content is drawn first on an upper channel, then the fill under it.
void top_panel(UiContext& context, Remaining& left, const Margin& m, std::optional<Color32> fill, float min_height,
               bool separator, std::string_view id, const std::function<void(Ui&)>& contents) {
  // The height is known only after the content has been laid out, yet the fill has to lie beneath
  // it. Channel 1 takes the content and channel 0 the fill, and Merge puts channel 0 first. A
  // splitter of its own leaves the draw list's built-in one free for the content to use.
  ImDrawList& list = *ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(&list, 2);
  splitter.SetCurrentChannel(&list, 1);
  // The content is offered the whole remaining height, not the panel's, since it is what decides
  // how tall the panel becomes.
  const Rect room = inset(left.rect, m);
  ImGui::PushClipRect(ImVec2(left.rect.min.x, left.rect.min.y), ImVec2(left.rect.max.x, left.rect.max.y), true);
  Ui area(context, room, ColumnAlign::Left, id);
  contents(area);
  ImGui::PopClipRect();
  // Content 30 high with margins of 8 and 8 makes a panel of 46; content 10 high with 2 and 2
  // would make 14 and is raised to a minimum of 20. The next line stops the panel at the bottom of
  // the remaining area.
  const float height = std::max(min_height, area.min_rect().height() + m.top + m.bottom);
  const Rect panel{left.rect.min, {left.rect.max.x, std::min(left.rect.max.y, left.rect.min.y + height)}};
  splitter.SetCurrentChannel(&list, 0);
  const Painter painter(list, context.engine(), context.textures(), panel);
  if (fill) painter.rect(panel, {}, *fill, {});
  if (separator) panel_separator(painter, {panel.min.x, panel.max.y}, {panel.max.x, panel.max.y}, context.style());
  splitter.Merge(&list);
  // The next panel starts where this one ended; without this it would be drawn over it.
  left.rect.min.y = panel.max.y;
}

// A panel of a fixed size cut from one side of what is left: its fill, its
// separator on the inner edge, then its content clipped to it.
enum class Side : std::uint8_t { Top, Bottom, Left, Right };
Rect fixed_panel(UiContext& context, Remaining& left, Side side, float size, const Margin& m, Color32 fill,
                 bool separator, const std::function<void(const Rect&)>& contents) {
  // Starts as the whole remaining area; the switch then moves one edge of the panel and the
  // opposite edge of the remainder to the same coordinate, so the two meet without gap or overlap.
  // With 0 to 600 left, a bottom panel of 40 becomes 560 to 600 and leaves 0 to 560. A size larger
  // than the room left takes the room and leaves nothing.
  Rect panel = left.rect;
  switch (side) {
    case Side::Top:
      panel.max.y = std::min(panel.max.y, panel.min.y + size);
      left.rect.min.y = panel.max.y;
      break;
    case Side::Bottom:
      panel.min.y = std::max(panel.min.y, panel.max.y - size);
      left.rect.max.y = panel.min.y;
      break;
    case Side::Left:
      panel.max.x = std::min(panel.max.x, panel.min.x + size);
      left.rect.min.x = panel.max.x;
      break;
    case Side::Right:
      panel.min.x = std::max(panel.min.x, panel.max.x - size);
      left.rect.max.x = panel.min.x;
      break;
  }
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const Painter painter(list, context.engine(), context.textures(), panel);
  // Here the size is known beforehand, so fill and separator go down before the content and no
  // channels are needed. Content that reaches the edge covers the separator.
  painter.rect(panel, {}, fill, {});
  if (separator) {
    const Style& style = context.style();
    switch (side) {
      case Side::Top:
        panel_separator(painter, {panel.min.x, panel.max.y}, {panel.max.x, panel.max.y}, style);
        break;
      case Side::Bottom:
        panel_separator(painter, {panel.min.x, panel.min.y}, {panel.max.x, panel.min.y}, style);
        break;
      case Side::Left:
        panel_separator(painter, {panel.max.x, panel.min.y}, {panel.max.x, panel.max.y}, style);
        break;
      case Side::Right:
        panel_separator(painter, {panel.min.x, panel.min.y}, {panel.min.x, panel.max.y}, style);
        break;
    }
  }
  ImGui::PushClipRect(ImVec2(panel.min.x, panel.min.y), ImVec2(panel.max.x, panel.max.y), true);
  contents(inset(panel, m));
  ImGui::PopClipRect();
  // Returned because the panel can be smaller than asked for; navigation_panel reads the real
  // width from it.
  return panel;
}

// Steps 1 and 2: the interface language and its fonts. False when fonts were
// just installed, so this frame draws nothing.
bool make_language_current(UiApp& app, UiContext& context) {
  const Language& language = interface_language(app.settings.language);
  set_current_language(language);
  // A kScriptNoCjk language installs nothing and leaves font_language as it was, so going from a
  // CJK language to such a one and back does not install the same fonts again. The comparison is
  // by code, not by address.
  if (language.script != kScriptNoCjk && (app.font_language == nullptr || app.font_language->code != language.code)) {
    install_fonts(context.engine(), FontLanguage{std::string(language.code), language.script});
    // Kept as a pointer, so the Language must stay alive for as long as app refers to it.
    app.font_language = &language;
    app.fonts_ready = false;
  }
  if (context.engine().language() != language.code) context.engine().set_language(std::string(language.code));
  // fonts_ready is false for exactly one pass after an install: that pass sets it, asks for
  // another frame and returns false, so draw_window leaves before laying out any text.
  if (app.fonts_ready) return true;
  app.fonts_ready = true;
  context.requests().request_repaint();
  return false;
}

// Step 4: the desktop is asked at most once a second; the setting or the
// desktop turns every motion off.
void make_motion_current(UiApp& app, FrameContext& frame, PlatformServices& platform) {
  const double now = frame.input_time();
  // Between queries the last answer stays in app.reduced_motion, while the user's own setting is
  // read each frame and so takes effect at once.
  if (now >= app.next_motion_query) {
    app.reduced_motion = platform.prefers_reduced_motion();
    app.next_motion_query = now + kMotionQueryInterval;
  }
  app.reduce_motion_active = app.settings.qorvel.reduce_motion || app.reduced_motion;
  app.applied_motion = app.reduce_motion_active ? 1 : 0;
}

// True while a check runs or some product carries a progress value. Progress left set after its
// work has ended would keep the window repainting.
bool something_busy(const UiApp& app) {
  if (app.check_running) return true;
  return std::ranges::any_of(app.products, [](const ProductRow& row) { return row.progress.has_value(); });
}

// The side bar: resizable from its inner edge between the least and the
// greatest width; the width the user left stays for the life of the window.
void navigation_panel(UiContext& context, Remaining& left, UiApp& app, FrameContext& frame,
                      std::span<const NavigationEntry> entries, bool rtl) {
  // The width in the store wins over the setting, which serves only until the first frame has
  // stored one. The clamp covers both sources, so a setting out of range cannot give an unusable
  // bar.
  float* remembered = frame.store().find(kNavigationPanelWidthKey);
  float width = remembered != nullptr ? *remembered : initial_navigation_width(app.settings.qorvel.navigation_width);
  width = std::clamp(width, kNavigationMinWidth, kNavigationMaxWidth);
  const Palette& palette = palette_for(context.style().visuals.dark_mode);

  // Both are taken before fixed_panel, which moves the edge of left.rect. With a column from 0 to
  // 800 and a width of 240, the inner edge is at 240, or at 560 when mirrored, and the grip covers
  // 240 to 245 or 555 to 560.
  const float edge = rtl ? left.rect.max.x - width : left.rect.min.x + width;
  const Rect column = left.rect;
  const Rect panel = fixed_panel(context, left, rtl ? Side::Right : Side::Left, width, margin(0, 0, 12, 12),
                                 palette.sunken, true, [&](const Rect& inner) {
                                   Ui pane(context, inner, rtl ? ColumnAlign::Right : ColumnAlign::Left, "navigation");
                                   navigation_pane(pane, app, frame, entries, !rtl);
                                 });
  // The grip lies just outside the inner edge, where the side bar's own
  // scroll area does not take the pointer. A press there starts a resize
  // that follows the pointer wherever it goes until the button is released
  // (ImGui's own hold ends once the pointer crosses into another window);
  // the new width shows from the next frame on.
  const Rect grip =
      rtl ? Rect{{edge - 5, column.min.y}, {edge, column.max.y}} : Rect{{edge, column.min.y}, {edge + 5, column.max.y}};
  Ui root(context, column, ColumnAlign::Left, "navigation-grip");
  const Response handle = root.interact(grip, "resize", Sense::Hover);
  // Looked up again after the put, since the first lookup gave null and there was nothing to point
  // at. The flag has to outlive the frame, as a drag spans many of them.
  bool* resizing = frame.store().find(kNavigationResizingKey);
  if (resizing == nullptr) {
    frame.store().put(kNavigationResizingKey, false);
    resizing = frame.store().find(kNavigationResizingKey);
  }
  // The press is tested before the release, so a click that starts and ends within one frame
  // leaves no resize running. The release is tested wherever the pointer is, which ends a drag let
  // go far from the grip.
  if (handle.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) *resizing = true;
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) *resizing = false;
  if (handle.hovered || *resizing) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (*resizing) {
    const float pointer = ImGui::GetIO().MousePos.x;
    // Measured from the column's outer edge, which does not move during a drag. With a column from
    // 0 to 800, a pointer at 300 gives 300, or 500 cut to 360 when mirrored.
    const float dragged =
        std::clamp(rtl ? column.max.x - pointer : pointer - column.min.x, kNavigationMinWidth, kNavigationMaxWidth);
    // The bar has already been drawn with the old width, so another frame is needed to show the
    // new one; an unmoved pointer asks for none.
    if (dragged != width) context.requests().request_repaint();
    width = dragged;
  }
  frame.store().put(kNavigationPanelWidthKey, width);
  // Takes the width actually drawn, so the setting trails a drag by one frame and can be less than
  // the stored width when the window has too little room.
  app.settings.qorvel.navigation_width = stored_navigation_width(panel.width());
}

// Step 18: the notices in the window's bottom right corner (left in
// Arabic), above the status bar; a click removes one.
void draw_notices(UiApp& app, FrameContext& frame, UiContext& context, const Rect& screen) {
  const double now = frame.input_time();
  // A notice goes once its expiry is reached, not only when it has passed. This comes first so
  // that the early return below also stops the timed repaints as soon as none remain.
  std::erase_if(app.notices, [now](const Notice& n) { return !(n.expires_at > now); });
  if (app.notices.empty()) return;
  context.requests().request_repaint_after(kNoticeRepaint);

  const Palette& palette = palette_for(context.style().visuals.dark_mode);
  const bool rtl = arabic_interface();
  const FontId font = context.style().text_styles.at(TextStyle::Body);
  // What remains of the box beside its side margins, the mark and the space after it: 380 - 28 - 6
  // = 346, less the item spacing. The text rectangle painted further down leaves out the same
  // parts; the two must change together or the lines wrap for a different width.
  const float text_width = kNoticesWidth - 2 * kNoticeMarginX - kNoticeMark - context.style().spacing.item_spacing.x;

  ImGui::SetNextWindowPos(ImVec2(screen.min.x, screen.min.y));
  ImGui::SetNextWindowSize(ImVec2(screen.width(), screen.height()));
  ImGui::Begin("##qorvel-notices", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMouseInputs);
  ImGui::End();
  // The overlay takes only the notices' own rectangles from the pointer.
  std::vector<std::pair<Rect, BidiLayout>> boxes;
  // A first pass that only measures: the stack hangs from its bottom edge, so its top is unknown
  // until the heights are summed. Each layout is kept for painting, and boxes[i] belongs to
  // app.notices[i] throughout.
  float total = 0;
  for (const Notice& notice : app.notices) {
    Painter measure(*ImGui::GetForegroundDrawList(), context.engine(), context.textures(), screen);
    BidiLayout layout = layout_bidi_text(measure, notice_text(notice), rtl, font, text_width);
    const float height = std::max(layout.height, kNoticeMark) + 2 * kNoticeMarginY;
    boxes.push_back({Rect{{0, 0}, {kNoticesWidth, height}}, std::move(layout)});
    total += height;
  }
  // One gap fewer than boxes; the early return for an empty list keeps size() - 1 from wrapping
  // around. Boxes of 40 and 60 give 106, so on a screen 600 high the stack runs from 442 to 548.
  total += kNoticeGap * static_cast<float>(boxes.size() - 1);
  // Mirrored in Arabic, where the side bar holds the right side.
  const float x = rtl ? screen.min.x + kNoticesSideInset : screen.max.x - kNoticesSideInset - kNoticesWidth;
  float y = screen.max.y - kNoticesBottomInset - total;

  ImGui::SetNextWindowPos(ImVec2(x, y));
  ImGui::SetNextWindowSize(ImVec2(kNoticesWidth, total));
  ImGui::Begin("##qorvel-notice-stack", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
  // Above the dialogs and their backdrops, which come and go under them.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The false replaces the window's clip rectangle instead of intersecting with it; the window is
  // exactly as large as the stack, and the shadows reaching past it would otherwise be cut off.
  ImGui::PushClipRect(ImVec2(screen.min.x, screen.min.y), ImVec2(screen.max.x, screen.max.y), false);
  Ui stack(context, Rect{{x, y}, {x + kNoticesWidth, y + total}}, ColumnAlign::Left, "notices");
  const Painter painter = stack.painter();
  const Shadow shadow{{0, 8}, 24, 0, Color32{0, 0, 0, static_cast<std::uint8_t>(palette.dark ? 140 : 36)}};
  // Only remembered here and erased after the loop, because removing a notice at once would shift
  // app.notices against boxes. At most one notice goes per frame.
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Rect box = Rect::from_min_size({x, y}, boxes[i].first.size());
    painter.shadow(box, shadow);
    painter.rect(box, {}, palette.background, {1, palette.scrim});
    const Rect inner = inset(box, margin(kNoticeMarginX, kNoticeMarginX, kNoticeMarginY, kNoticeMarginY));
    const Color32 mark = app.notices[i].is_error ? palette.danger : palette.success;
    // Centres the mark on the text's full height, not on its first line. For text 18 high the
    // middle is 9 below the inner top, and the mark covers 6 to 12.
    const float line_middle = inner.min.y + std::min(inner.height(), boxes[i].second.height) / 2;
    const float mark_x = rtl ? inner.max.x - kNoticeMark : inner.min.x;
    painter.rect(Rect::from_min_size({mark_x, line_middle - kNoticeMark / 2}, {kNoticeMark, kNoticeMark}), {}, mark,
                 {});
    const float gap = kNoticeMark + context.style().spacing.item_spacing.x;
    const Rect text =
        rtl ? Rect{inner.min, {inner.max.x - gap, inner.max.y}} : Rect{{inner.min.x + gap, inner.min.y}, inner.max};
    paint_bidi_layout(boxes[i].second, painter, text, rtl ? BidiAlign::Right : BidiAlign::Left, palette.text);
    const Response response = stack.interact(box, "notice-" + std::to_string(i), Sense::Click);
    if (response.clicked && !clicked) clicked = i;
    y = box.max.y + kNoticeGap;
  }
  ImGui::PopClipRect();
  ImGui::End();
  if (clicked) app.notices.erase(app.notices.begin() + static_cast<std::ptrdiff_t>(*clicked));
}

// Step 19: the border and the resizing edges of a window that draws its own
// frame, none while it is maximised.
void own_window_frame(UiContext& context, PlatformServices& platform, const Rect& screen) {
  if (!platform.uses_own_window_frame()) return;
  // A window state that is not known counts as not maximised, so the border and edges are still
  // offered.
  if (context.viewport().maximized.value_or(false)) return;
  const Palette& palette = palette_for(context.style().visuals.dark_mode);
  // The foreground list is drawn over ImGui's windows, so the border stays visible above dialogs
  // and notices too.
  const Painter border(*ImGui::GetForegroundDrawList(), context.engine(), context.textures(), screen);
  border.rect(screen, {}, Color32{}, {1, palette.hairline});
  context.requests().offer_edge_resizing();
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  // The pointer is made relative to the window's corner, as resize_edge_at is given only a width
  // and a height. An invalid pointer position, which ImGui reports when there is no mouse, sets no
  // cursor.
  const auto edge = resize_edge_at(pointer.x - screen.min.x, pointer.y - screen.min.y, screen.width(), screen.height());
  if (!edge || !ImGui::IsMousePosValid()) return;
  // Opposite edges and corners share a cursor shape. This changes only the pointer's look.
  switch (*edge) {
    case ResizeEdge::North:
    case ResizeEdge::South:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      break;
    case ResizeEdge::East:
    case ResizeEdge::West:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
      break;
    case ResizeEdge::NorthWest:
    case ResizeEdge::SouthEast:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
      break;
    case ResizeEdge::NorthEast:
    case ResizeEdge::SouthWest:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW);
      break;
  }
}

}  // namespace

void review_updates_dialog(UiApp& app, FrameContext& frame, UiContext& context, const Rect& screen) {
  const ReviewRequest* waiting = frame.store().find(kReviewRequestKey);
  if (waiting == nullptr) return;
  // Copied because the body may replace or remove the stored request while it is drawn; the copy
  // stays valid and is what the check at the end compares with.
  const ReviewRequest request = *waiting;
  // Leaves 32 points on either side within limits: a screen 800 wide gives 736, cut to 620; one
  // 400 wide gives 336; one 200 wide gives 136, raised to 180 and nearly filling it.
  const float width = std::clamp(screen.width() - 64, 180.0F, 620.0F);
  bool close = false;
  const bool dismissed = show_dialog(
      context, frame, "review-updates", screen, dialog_frame(palette_for(context.style().visuals.dark_mode)), width,
      true, [&](Ui& card) { review_updates_modal_body(card, !arabic_interface(), request, app, frame, close); });
  if (!close && !dismissed) return;
  // Looked up afresh, since the first pointer may no longer hold after the body has run. If the
  // body closed request A and stored B, the two differ and B stays to be shown in the next frame.
  const ReviewRequest* now = frame.store().find(kReviewRequestKey);
  if (now != nullptr && *now == request) frame.store().remove(kReviewRequestKey);
}

void show_header(Ui& ui, UiApp& app, PlatformServices& platform) {
  const bool own_frame = platform.uses_own_window_frame();
  if (own_frame) drag_window_area(ui);
  const bool rtl = ui.prefers_right_to_left();
  if (publishable()) {
    Ui row =
        ui.child(ui.max_rect(), rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, CrossAlign::Center);
    show_account_button(row, app, own_frame);
    return;
  }
  const Palette& palette = palette_in_force(ui);
  // This row runs left to right whatever the language; the direction worked out above serves only
  // the other header.
  Ui row = ui.child(ui.max_rect(), LayoutDirection::LeftToRight, CrossAlign::Center);
  show_top_bar(row, own_frame ? 1 : 0, kHeaderHeight,
               TopBarColors{palette.text, palette.muted_text, palette.inverse, palette.canvas}, app);
}

void show_account_button(Ui& ui, UiApp& app, bool own_frame) {
  // An empty item 18 wide that keeps the name off the window's edge. It comes first in the row, so
  // it falls on the right when the row is mirrored.
  ui.allocate_exact_size({18, 0}, Sense::Hover);
  const bool arabic = arabic_interface();
  // A profile need not have a launcher product; the name is then empty and the buttons are still
  // drawn.
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  const std::string_view name = launcher != nullptr ? std::string_view(launcher->name) : std::string_view();
  show_bidi_label(ui, name, arabic, FontId{20, std::string(kSemiboldFamily)}, LabelTone::Strong,
                  arabic ? BidiAlign::Right : BidiAlign::Left);
  // The far end, from the other edge inward.
  const Rect rest = ui.max_rect();
  // The rest of the row beyond the spacer and the name. In a row from 0 to 800 with an item
  // spacing of 8, a name ending at 150 leaves 158 to 800; in Arabic a name starting at 650 leaves
  // 0 to 642. A long name can use up the row, and then the buttons are left out.
  Rect far = rest;
  if (arabic) {
    far.max.x = ui.min_rect().min.x - ui.item_spacing();
  } else {
    far.min.x = ui.min_rect().max.x + ui.item_spacing();
  }
  if (far.width() <= 0) return;
  // Runs against the reading direction, so the first item placed lands at the outermost edge and
  // the later ones move in towards the name.
  Ui end = ui.child(far, arabic ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft, CrossAlign::Center);
  top_bar_account(end, own_frame ? 1 : 0, arabic, app);
}

// Whether it appears is decided in draw_window by app.allow_unsigned. The text is a fixed white,
// not a palette colour, because the fill behind it is the same in light and dark themes.
void show_unsigned_channel_banner(Ui& ui) {
  const bool rtl = arabic_interface();
  const BidiAlign align = rtl ? BidiAlign::Right : BidiAlign::Left;
  show_bidi_label(ui, translate("Unsigned test channel"), rtl, FontId{15, std::string(kProportionalFamily)}, kWhite,
                  align);
  show_bidi_label(ui,
                  translate("Signature checks are bypassed for local testing. Do not use this channel for normal "
                            "installs."),
                  rtl, FontId{13, std::string(kProportionalFamily)}, kWhite, align);
}

void show_menu_bar_panel(Ui& ui, UiApp& app, FrameContext& frame, PlatformServices& platform) {
  // The fixed row height gives top_panel a definite content height to size the panel from. The
  // inner child takes the whole row, so that in Arabic the menus start from its right end.
  const float height = ui.style().spacing.interact_size.y;
  const LayoutDirection direction = arabic_interface() ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
  ui.add_row({ui.available_width(), height}, CrossAlign::Center, [&](Ui& row) {
    Ui bar = row.child(row.max_rect(), direction, CrossAlign::Center);
    menu_bar(bar, app, frame, platform);
  });
}

void draw_window(UiApp& app, FrameContext& frame, UiContext& context, PlatformServices& platform, const Rect& screen) {
  // Must come first: the direction, the translated texts and the fonts used below depend on it. On
  // false the whole frame is skipped, and the repaint it asked for draws the window next time.
  if (!make_language_current(app, context)) return;
  make_motion_current(app, frame, platform);
  const Palette& palette = palette_for(context.style().visuals.dark_mode);
  if (something_busy(app)) context.requests().request_repaint_after(kBusyRepaint);

  const bool newer = publishable();
  const bool rtl = arabic_interface();

  ImGui::SetNextWindowPos(ImVec2(screen.min.x, screen.min.y));
  ImGui::SetNextWindowSize(ImVec2(screen.width(), screen.height()));
  // NoBringToFrontOnFocus matters most here: without it a click on this window, which fills the
  // screen, would raise it over the other ImGui windows.
  ImGui::Begin("##qorvel-window", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavFocus);
  // An open dialog, the launcher's first-close notice among them, takes
  // every key: nothing behind it types, searches or moves.
  if (any_dialog_open(app, frame)) hold_keys_from_current_window();
  Remaining left{screen};
  const ColumnAlign reading = rtl ? ColumnAlign::Right : ColumnAlign::Left;

  fixed_panel(context, left, Side::Top, kHeaderHeight, margin(0, 0, 0, 0), palette.background, true,
              [&](const Rect& inner) {
                Ui header(context, inner, reading, "header");
                show_header(header, app, platform);
              });
  if (app.allow_unsigned) {
    top_panel(context, left, margin(20, 20, 8, 8), kBannerFill, kPanelMinHeight, true, "unsigned-banner",
              [](Ui& ui) { show_unsigned_channel_banner(ui); });
  }
  // Stays empty in the classic layout, and catalog_body has to cope with that.
  std::vector<NavigationEntry> entries;
  if (newer) {
    // Read after the keys were held back for an open dialog, so that the shortcut does not start a
    // check behind one.
    if (take_letter_press('r', KeyMods::Ctrl)) check_now(app);
    top_panel(context, left, margin(8, 8, 2, 2), context.style().visuals.panel_fill, kPanelMinHeight, true, "menu-bar",
              [&](Ui& ui) { show_menu_bar_panel(ui, app, frame, platform); });
    top_panel(context, left, margin(16, 16, 10, 10), palette.background, kPanelMinHeight, true, "updates-strip",
              [&](Ui& ui) { show_updates_strip(ui, app, frame); });

    // Worked out even when the side bar is hidden, because the catalogue body takes the same
    // entries. The hits are a view, not a copy, so what they point to must last until the entries
    // are built.
    const std::span<const std::string> hits = frame_search_hits(frame, app);
    entries = frame_navigation(frame, app, hits);
    if (app.settings.qorvel.navigation_visible) navigation_panel(context, left, app, frame, entries, rtl);
  }
  // Cut after the side bar, so the bar runs down to the window's bottom edge and the status bar
  // fills only the width beside it.
  fixed_panel(context, left, Side::Bottom, kStatusBarHeight, margin(20, 20, 0, 0), palette.sunken, true,
              [&](const Rect& inner) {
                Ui bar(context, inner, LayoutDirection::RightToLeft, "status-bar", CrossAlign::Center);
                show_status_bar(bar, app);
              });
  // Step 13: the catalogue.
  fixed_panel(context, left, Side::Top, left.rect.height(), margin(20, 20, 18, 0), palette.background, false,
              [&](const Rect& inner) {
                Ui body(context, inner, reading, "catalogue");
                catalog_body(body, app, frame, entries);
              });
  // ImGui requires End for each Begin whatever Begin returned. The dialogs and notices that follow
  // open their own windows, so this one is closed first.
  ImGui::End();

  // Step 15: the open dialog, or the first feed alert not acknowledged yet;
  // step 17, the review of updates, stacks above it.
  show_modal(app, frame, context, platform, screen);
  review_updates_dialog(app, frame, context, screen);

  // Timers of products that stopped being drawn start over anyway.
  if (SeenDwell* dwell = frame.store().find(kSeenDwellKey)) dwell->prune(frame.input_time());

  // After the dialogs, so that the stack is brought to the front over any that were opened in this
  // frame.
  draw_notices(app, frame, context, screen);
  own_window_frame(context, platform, screen);
}

}  // namespace qo::ui
