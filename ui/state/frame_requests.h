// What one frame of the window asks of the window around it: a repaint (at
// once or after a delay) and viewport requests (show, restore, attention,
// minimise, maximise or restore, close, start a drag), plus the title-bar
// stretches where a press starts a window drag. The frame's widgets only
// record them; the window shell carries them out after the frame, in order.
// It also reports, each frame, what it knows of the window (`ViewportInfo`),
// and carries the input method's text to the widgets (`TextInput`).
//
// Main thread only; other threads wake the window through its drawing context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qo::ui {

// The window's state as the shell reports it at the start of a frame.
struct ViewportInfo {
  // None when the window system does not say; callers read that as off.
  std::optional<bool> maximized;
  friend bool operator==(const ViewportInfo&, const ViewportInfo&) = default;
};

enum class ViewportRequest : std::uint8_t {
  Show,
  Restore,           // out of the minimised state
  RequestAttention,  // the desktop marks the window
  Minimize,
  Maximize,
  Unmaximize,
  // A close of the window, which goes through the launcher's close decision
  // in the next frame (it may keep the window, hide it or quit).
  Close,
  // The window system moves the window with the pointer until the button is
  // released. The shell's windows start their drags from the title-bar
  // stretches instead (see `add_drag_area`), before the frame sees the press.
  StartDrag,
};

// A rectangle in logical points, window coordinates, y down.
struct ScreenRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;

  constexpr float width() const { return max_x - min_x; }
  constexpr float height() const { return max_y - min_y; }
  // Inside or on the edge.
  constexpr bool contains(float x, float y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }
  friend constexpr bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// What the window's input method delivered since the last frame. The shell
// fills it before the frame; the text field with the keyboard takes it.
struct TextInput {
  // Committed UTF-8 text, in the order typed; emptied by the field that takes it.
  std::string typed;
  // The text the input method is composing: shown at the caret, not yet
  // part of the text; empty when nothing is being composed.
  std::string composition;
  friend bool operator==(const TextInput&, const TextInput&) = default;
};

class FrameRequests {
 public:
  // A repaint as soon as the frame has ended.
  void request_repaint() { request_repaint_after(0); }
  // A repaint `seconds` after the frame (0 or less, or NaN: at once); of
  // several requests the earliest wins.
  void request_repaint_after(double seconds);
  // The earliest repaint asked for, in seconds; none when none was asked.
  std::optional<double> repaint_after() const { return repaint_after_; }

  void send(ViewportRequest request) { viewport_requests_.push_back(request); }
  // In the order they were sent.
  const std::vector<ViewportRequest>& viewport_requests() const { return viewport_requests_; }

  // A stretch of the title bar where a press of the primary button, in the
  // frames that follow, starts a window drag, and a double press maximises
  // or restores the window. Empty rectangles are not kept.
  void add_drag_area(const ScreenRect& area);
  const std::vector<ScreenRect>& drag_areas() const { return drag_areas_; }

  // The window's edges resize it (the window draws its own frame and is
  // neither maximised nor full screen): the shell's hit test answers the
  // zones of `resize_edge_at` with the window system's resize.
  void offer_edge_resizing() { edge_resizing_ = true; }
  bool edge_resizing() const { return edge_resizing_; }

  // A text field has the keyboard: the shell keeps the input method on for
  // the frames that follow and places its window at `caret` (window
  // points). A frame without this request turns the input method off.
  void request_text_input(const ScreenRect& caret) { text_input_area_ = caret; }
  const std::optional<ScreenRect>& text_input_area() const { return text_input_area_; }

  // Takes on `other`'s requests after its own: a part of the frame that
  // kept requests of its own hands them to the window's.
  void append(const FrameRequests& other);

  // Forgets everything; the shell calls it as a frame starts.
  void clear();

 private:
  std::optional<double> repaint_after_;
  std::vector<ViewportRequest> viewport_requests_;
  std::vector<ScreenRect> drag_areas_;
  std::optional<ScreenRect> text_input_area_;
  bool edge_resizing_ = false;
};

}  // namespace qo::ui
