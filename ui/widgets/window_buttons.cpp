/*
 * Draws the title-bar buttons and turns their clicks, and drags or double clicks on the header's
 * stretch, into requests on the context's FrameRequests. Each button first takes its full space in
 * the row, then senses clicks on a smaller rectangle inside it, paints and logs itself, and
 * returns that response for the caller to turn into a request. The maximized state read from the
 * viewport decides both the middle button and what a double click asks for.
 */
#include "ui/widgets/window_buttons.h"

#include <string>

#include "ui/i18n/translate.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kButtonWidth = 46;
// The window's edge that stays the desktop's: above every button, and right
// of Close.
constexpr float kEdge = 5;
constexpr std::string_view kDragAreaKey = "window-drag-area";

void paint_glyph(const Painter& painter, WindowButtonKind kind, Vec2 c, Color32 color) {
  const Stroke stroke{1, color};
  switch (kind) {
    case WindowButtonKind::Minimize:
      painter.line_segment({c.x - 5, c.y}, {c.x + 5, c.y}, stroke);
      break;
    case WindowButtonKind::Maximize:
      painter.rect({{c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}}, CornerRadius{}, kTransparent, stroke);
      break;
    // The front square is 8 by 8, shifted down and left, so that with the edges behind it the
    // glyph fills the same 10 by 10 box as Maximize.
    case WindowButtonKind::Restore:
      painter.rect({{c.x - 5, c.y - 3}, {c.x + 3, c.y + 5}}, CornerRadius{}, kTransparent, stroke);
      // The edges of a second square behind it.
      painter.line_segment({c.x - 3, c.y - 5}, {c.x + 5, c.y - 5}, stroke);
      painter.line_segment({c.x + 5, c.y - 5}, {c.x + 5, c.y + 3}, stroke);
      break;
    case WindowButtonKind::Close:
      painter.line_segment({c.x - 5, c.y + 5}, {c.x + 5, c.y - 5}, stroke);
      painter.line_segment({c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}, stroke);
      break;
  }
}

bool maximized(const Ui& ui) { return ui.context().viewport().maximized.value_or(false); }

}  // namespace

std::string_view window_button_tooltip(WindowButtonKind kind) {
  switch (kind) {
    case WindowButtonKind::Minimize:
      return "Minimize";
    case WindowButtonKind::Maximize:
      return "Maximize";
    case WindowButtonKind::Restore:
      return "Restore";
    case WindowButtonKind::Close:
      break;
  }
  return "Close";
}

Response draw_window_buttons(Ui& ui, WindowButtonKind kind, float height) {
  const Palette& palette = palette_in_force(ui);
  // The full space senses hovering only; clicks belong to the inset rectangle below.
  const Response space = ui.allocate_exact_size({kButtonWidth, height}, Sense::Hover);
  Rect hit = space.rect;
  hit.min.y += kEdge;
  // With a height of 40 and the space starting at (100, 0), Close senses x 100 to 141 and y 5 to
  // 40; the other kinds reach x 146.
  if (kind == WindowButtonKind::Close) hit.max.x -= kEdge;
  std::string key = "window-button-";
  // One digit keeps the ids of the four kinds apart, Close ending in 3; two buttons of one kind in
  // the same area would share an id.
  key.push_back(static_cast<char>('0' + static_cast<int>(kind)));
  const Response response = ui.interact(hit, key, Sense::Click);
  // A disabled button can still report hovering, so this keeps it from lighting up or showing a
  // tooltip.
  const bool hovered = response.hovered && response.enabled;

  const Painter painter = ui.painter();
  Color32 glyph = palette.muted_text;
  if (hovered) {
    const bool close = kind == WindowButtonKind::Close;
    painter.rect(space.rect, CornerRadius{}, close ? kCloseHoverFill : palette.hairline, Stroke{});
    glyph = close ? kWhite : palette.strong_text;
  }
  paint_glyph(painter, kind, space.rect.center(), glyph);

  const std::string_view tooltip = translate(window_button_tooltip(kind));
  if (hovered) show_tooltip(ui, tooltip, interface_reads_right_to_left());
  ui.describe(response, WidgetKind::Button, tooltip, response.enabled);
  return response;
}

void show_window_buttons(Ui& ui, float height) {
  // Read once, so the button drawn and the request its click sends agree.
  const bool is_maximized = maximized(ui);
  FrameRequests& requests = ui.context().requests();
  // Close goes first, which puts it at the window's right edge when the row fills from the right.
  if (draw_window_buttons(ui, WindowButtonKind::Close, height).clicked) requests.send(ViewportRequest::Close);
  const WindowButtonKind middle = is_maximized ? WindowButtonKind::Restore : WindowButtonKind::Maximize;
  if (draw_window_buttons(ui, middle, height).clicked) {
    requests.send(is_maximized ? ViewportRequest::Unmaximize : ViewportRequest::Maximize);
  }
  if (draw_window_buttons(ui, WindowButtonKind::Minimize, height).clicked) requests.send(ViewportRequest::Minimize);

  const Response separator = ui.allocate_exact_size({1, height}, Sense::Hover);
  const float x = separator.rect.center().x;
  ui.painter().line_segment({x, separator.rect.min.y}, {x, separator.rect.max.y},
                            Stroke{1, palette_in_force(ui).hairline});
}

void drag_window_area(Ui& ui) {
  Rect rect = ui.max_rect();
  rect.min.x += kEdge;
  rect.min.y += kEdge;
  rect.max.x -= kEdge;
  // Call this before placing the widgets that lie over the stretch, since only later ones take the
  // pointer from it.
  const Response response = ui.interact(rect, kDragAreaKey, Sense::Drag);
  if (!response.enabled) return;
  FrameRequests& requests = ui.context().requests();
  // The window system starts a drag before the frame sees the press, so the
  // stretch is handed on only while nothing placed over it has the pointer.
  if (response.hovered) {
    requests.add_drag_area({response.rect.min.x, response.rect.min.y, response.rect.max.x, response.rect.max.y});
  }
  // Set only in the frame that passes the drag threshold, so one drag sends one request.
  if (response.drag_started) requests.send(ViewportRequest::StartDrag);
  if (response.double_clicked) {
    requests.send(maximized(ui) ? ViewportRequest::Unmaximize : ViewportRequest::Maximize);
  }
}

}  // namespace qo::ui
