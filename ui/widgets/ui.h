// The area layer over Dear ImGui: a `Ui` is a rectangle of the current ImGui
// window in which widgets take exact sizes one after the other, in a row
// from its left edge or from its right edge, or in a column from its top
// edge against its left edge, its middle or its right edge, and get back a
// `Response` of how the pointer and keyboard met them. ImGui supplies ids,
// hovering, clicks and keyboard navigation (through ItemAdd and
// ButtonBehavior); placement, disabling, the painter and the widget log are
// ours.
//
// Immediate mode: a `Ui` lives for one frame's drawing of its area and keeps
// nothing between frames. Main thread only, between ImGui::NewFrame and
// ImGui::Render, with a current ImGui window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/state/frame_requests.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/painter.h"
#include "ui/widgets/rect.h"
#include "ui/widgets/widget_info.h"

namespace qo::ui {

class ImageCache;

// What a widget listens to: the pointer's hovering only, clicks too (which
// also makes it reachable by keyboard focus), or clicks and drags of the
// pointer (not reachable by keyboard).
enum class Sense : std::uint8_t { Hover, Click, Drag };

// Which edge of its area a row of widgets starts from.
enum class LayoutDirection : std::uint8_t { LeftToRight, RightToLeft };

// Where widgets sit across the row: against its top, or on its middle line.
enum class CrossAlign : std::uint8_t { Top, Center };

// Where widgets sit across a column, which fills from its top: against its
// left edge, on its middle line, or against its right edge.
enum class ColumnAlign : std::uint8_t { Left, Center, Right };

// How the pointer met a widget this frame. Every flag but `hovered` is only
// ever set for an enabled widget that senses clicks or drags, and for the
// primary pointer button.
struct Response {
  Rect rect;
  bool hovered = false;
  bool clicked = false;         // pressed and released on it this frame
  bool held = false;            // the pointer button went down on it and is still down
  bool double_clicked = false;  // the second press of a double click came this frame
  bool drag_started = false;    // held, the pointer moved past the drag threshold this frame
  bool enabled = true;
};

// The window's toolkit state besides ImGui's: the text engine and its page
// textures, the style in force, what the window reported of itself, the
// frame's requests to the window and this frame's widget log. Outlives every
// `Ui` made over it.
class UiContext {
 public:
  // Requests go to `requests` (which must outlive this) when given, else to
  // a record of the context's own. Whoever owns the record clears it as a
  // frame starts: the frame logic before drawing may have added to it.
  UiContext(TextEngine& engine, GlyphTextures& textures, FrameRequests* requests = nullptr)
      : engine_(engine), textures_(textures), requests_(requests != nullptr ? requests : &own_requests_) {}
  UiContext(const UiContext&) = delete;
  UiContext& operator=(const UiContext&) = delete;

  // Starts a frame's drawing with `style` (which must outlive the frame),
  // the window's state as the shell reported it, and an empty widget log.
  void begin_frame(const Style& style, const ViewportInfo& viewport = {}) {
    style_ = &style;
    viewport_ = viewport;
    widget_log_.clear();
  }

  TextEngine& engine() { return engine_; }
  GlyphTextures& textures() { return textures_; }
  const Style& style() const { return *style_; }
  const ViewportInfo& viewport() const { return viewport_; }
  FrameRequests& requests() { return *requests_; }
  const FrameRequests& requests() const { return *requests_; }
  // The window's images, which widgets that show pictures draw from; none
  // (they draw no picture) unless set. `images` must outlive its use here.
  void set_images(ImageCache* images) { images_ = images; }
  ImageCache* images() const { return images_; }
  WidgetInfoLog& widget_log() { return widget_log_; }
  const WidgetInfoLog& widget_log() const { return widget_log_; }
  // The input method's text of this frame, which the focused text field
  // reads; the shell sets it before drawing. `input` must outlive its use.
  void set_text_input(TextInput* input) { text_input_ = input != nullptr ? input : &own_text_input_; }
  TextInput& text_input() { return *text_input_; }

 private:
  TextEngine& engine_;
  GlyphTextures& textures_;
  FrameRequests own_requests_;
  FrameRequests* requests_;
  ImageCache* images_ = nullptr;
  TextInput own_text_input_;
  TextInput* text_input_ = &own_text_input_;
  const Style* style_ = &default_style_;
  Style default_style_ = default_style(true);
  ViewportInfo viewport_;
  WidgetInfoLog widget_log_;
};

class Ui {
 public:
  // A row over `max_rect` of the current ImGui window. `id_source` keeps
  // the ids of its widgets apart from those of other areas.
  Ui(UiContext& context, const Rect& max_rect, LayoutDirection direction, std::string_view id_source = {},
     CrossAlign cross_align = CrossAlign::Top);
  // A column over `max_rect`: widgets go top to bottom, each against the
  // edge (or on the middle line) `align` names.
  Ui(UiContext& context, const Rect& max_rect, ColumnAlign align, std::string_view id_source = {});

  // An area inside this one (usually over space it allocated), with ids of
  // its own that stay the same while this area draws the same widgets, and
  // this area's enabled state and spacing: a row, or a column.
  Ui child(const Rect& max_rect, LayoutDirection direction, CrossAlign cross_align = CrossAlign::Top);
  Ui child(const Rect& max_rect, ColumnAlign align);

  UiContext& context() const { return *context_; }
  const Style& style() const { return context_->style(); }
  // A row's direction; in a column, that of the rows `add_row` places in
  // it: from the right in a column aligned right, else from the left.
  LayoutDirection direction() const { return direction_; }
  // Whether widgets here go top to bottom.
  bool is_column() const { return column_; }
  // Whether texts and rows in this area read from the right: a row that
  // fills from the right, or a column aligned right.
  bool prefers_right_to_left() const { return direction_ == LayoutDirection::RightToLeft; }
  const Rect& max_rect() const { return max_rect_; }
  // The room for the next widget across the text's direction: in a row,
  // what is left between its place and the far edge; in a column, the
  // column's whole width.
  float available_width() const;
  // The rectangle the widgets so far cover; empty at the start first (the
  // start edge of a row; a column's top, at its alignment's edge).
  const Rect& min_rect() const { return min_rect_; }

  bool is_enabled() const { return enabled_; }
  // Disables the widgets this area places from now on: they take no clicks
  // and paint dimmed by ImGui's disabled alpha.
  void disable();

  // The gap left between neighbouring widgets from now on, along this
  // area's flow: across in a row, down in a column. The style's item
  // spacing at first (its x in a row, its y in a column); an area made
  // inside this one takes both of this area's gaps.
  void set_item_spacing(float spacing) { (column_ ? item_spacing_.y : item_spacing_.x) = spacing; }
  float item_spacing() const { return column_ ? item_spacing_.y : item_spacing_.x; }

  // Takes `size` at the next place: in a row, beside the last widget; in a
  // column, below it, against the column's alignment edge (a wider widget
  // overflows the far side). Clicks, holds and drags count only for
  // `Sense::Click` and `Sense::Drag` in an enabled area.
  Response allocate_exact_size(Vec2 size, Sense sense);

  // A row at the next place of this area, `initial_size` big, laid out by
  // `add_contents`; this area then takes the width the row's widgets covered
  // by the larger of the initial height and theirs. In a row the new row
  // has this row's direction; in a column it sits against the column's
  // alignment edge and fills from that edge (a centred column centres the
  // initial size, which then fills from its left).
  Response add_row(Vec2 initial_size, CrossAlign cross_align, const std::function<void(Ui&)>& add_contents);
  // A column at the next place of this area, `initial_size` big, laid out
  // by `add_contents`; this area then takes the larger of the initial width
  // and the one its widgets covered, by the height they covered.
  Response add_column(Vec2 initial_size, ColumnAlign align, const std::function<void(Ui&)>& add_contents);

  // Senses `rect` (clipped to the painter's clip rectangle) without taking
  // space, under an id made from this area's and `key`. Widgets placed over
  // it later take the pointer from it where they overlap.
  Response interact(const Rect& rect, std::string_view key, Sense sense);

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
  CrossAlign cross_align_ = CrossAlign::Top;  // rows only
  bool column_ = false;
  ColumnAlign column_align_ = ColumnAlign::Left;  // columns only
  float cursor_x_ = 0;                            // rows: the next widget's start edge
  float cursor_y_ = 0;                            // columns: the next widget's top
  Vec2 item_spacing_;
  ImGuiID id_seed_;
  int next_id_ = 0;
  bool enabled_ = true;
  float opacity_ = 1;

  Ui(UiContext& context, const Rect& max_rect, LayoutDirection direction, ImGuiID id_seed, CrossAlign cross_align);
  Ui(UiContext& context, const Rect& max_rect, ColumnAlign align, ImGuiID id_seed);
  ImGuiID next_child_seed();
  Ui inherit(Ui inner) const;
  // Where a widget of `size` goes next.
  Rect next_place(Vec2 size) const;
  // Takes `rect` as this area's next widget: the next place moves past it.
  Response take(const Rect& rect, Sense sense);
  Response sense(const Rect& rect, ImGuiID id, Sense sense, bool allow_overlap);
};

}  // namespace qo::ui
