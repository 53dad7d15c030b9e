// The area layer over Dear ImGui: a `Ui` is a rectangle of the current ImGui
// window in which widgets take exact sizes one after the other, from its
// left edge or from its right edge, and get back a `Response` of how the
// pointer and keyboard met them. ImGui supplies ids, hovering, clicks and
// keyboard navigation (through ItemAdd and ButtonBehavior); placement,
// disabling, the painter and the widget log are ours.
//
// Immediate mode: a `Ui` lives for one frame's drawing of its area and keeps
// nothing between frames. Main thread only, between ImGui::NewFrame and
// ImGui::Render, with a current ImGui window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/painter.h"
#include "ui/widgets/rect.h"
#include "ui/widgets/widget_info.h"

namespace qo::ui {

// What a widget listens to: the pointer's hovering only, or clicks too
// (which also makes it reachable by keyboard focus).
enum class Sense : std::uint8_t { Hover, Click };

// Which edge of its area a row of widgets starts from.
enum class LayoutDirection : std::uint8_t { LeftToRight, RightToLeft };

struct Response {
  Rect rect;
  bool hovered = false;
  bool clicked = false;  // pressed and released on it this frame
  bool held = false;     // the pointer button went down on it and is still down
  bool enabled = true;
};

// The window's toolkit state besides ImGui's: the text engine and its page
// textures, the style in force and this frame's widget log. Outlives every
// `Ui` made over it.
class UiContext {
 public:
  UiContext(TextEngine& engine, GlyphTextures& textures) : engine_(engine), textures_(textures) {}

  // Starts a frame's drawing with `style` (which must outlive the frame) and
  // an empty widget log.
  void begin_frame(const Style& style) {
    style_ = &style;
    widget_log_.clear();
  }

  TextEngine& engine() { return engine_; }
  GlyphTextures& textures() { return textures_; }
  const Style& style() const { return *style_; }
  WidgetInfoLog& widget_log() { return widget_log_; }
  const WidgetInfoLog& widget_log() const { return widget_log_; }

 private:
  TextEngine& engine_;
  GlyphTextures& textures_;
  const Style* style_ = &default_style_;
  Style default_style_ = default_style(true);
  WidgetInfoLog widget_log_;
};

class Ui {
 public:
  // An area over `max_rect` of the current ImGui window. `id_source` keeps
  // the ids of its widgets apart from those of other areas.
  Ui(UiContext& context, const Rect& max_rect, LayoutDirection direction, std::string_view id_source = {});

  UiContext& context() const { return *context_; }
  const Style& style() const { return context_->style(); }
  LayoutDirection direction() const { return direction_; }
  const Rect& max_rect() const { return max_rect_; }
  // The room left between the next widget's place and the far edge.
  float available_width() const;
  // The rectangle the widgets so far cover; empty at the start edge first.
  const Rect& min_rect() const { return min_rect_; }

  bool is_enabled() const { return enabled_; }
  // Disables the widgets this area places from now on: they take no clicks
  // and paint dimmed by ImGui's disabled alpha.
  void disable();

  // Takes `size` at the next place in the row. Clicks and holds count only
  // for `Sense::Click` in an enabled area.
  Response allocate_exact_size(Vec2 size, Sense sense);

  // Paints over this area: ImGui's current clip rectangle, dimmed when
  // disabled.
  Painter painter() const;

  // Logs `info` for the widget of `response`.
  void describe(const Response& response, WidgetInfo info) const;
  // The same without making a `WidgetInfo` (and its copy of `label`) first.
  void describe(const Response& response, WidgetKind kind, std::string_view label, bool enabled,
                std::optional<bool> selected = std::nullopt) const;

 private:
  UiContext* context_;
  Rect max_rect_;
  Rect min_rect_;
  LayoutDirection direction_;
  float cursor_x_;
  ImGuiID id_seed_;
  int next_id_ = 0;
  bool enabled_ = true;
  float opacity_ = 1;
};

}  // namespace qo::ui
