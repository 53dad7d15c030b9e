// The drawing context: the handle around one Dear ImGui context that the
// window shell (a window's context) or the tray-only loop (a headless one)
// drives on the main thread, and that any thread may ask for a repaint.
//
// A window's context wakes the window loop; a headless context is never
// drawn and hands each requested delay to its owner on a channel instead.
#pragma once

#include <SDL2/SDL_events.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/channel.h"
#include "ui/state/frame_requests.h"
#include "ui/text/text_engine.h"

struct ImGuiContext;

namespace qo::ui {
class GlyphTextures;
class ImageCache;
}

namespace qo::launcher {

// What the desktop says of its colour scheme, as far as the toolkit knows.
enum class SystemTheme : std::uint8_t { Unknown, Dark, Light };

// The frame's input, as the toolkit will read it.
struct RawInput {
  // The window's events since the last frame, in order; the toolkit reads
  // them after the application's input hook, which may rewrite them.
  std::vector<SDL_Event> events;
  // Seconds since the context was made: the toolkit input time.
  double time = 0;
  // The screen rectangle's size in points; zero for the context's own.
  float screen_width = 0;
  float screen_height = 0;
  // SDL 2 cannot ask the desktop, so the shell leaves it unknown; the
  // application's hook fills it in.
  SystemTheme system_theme = SystemTheme::Unknown;
  // A close of the window was asked for in this frame: by the user, the
  // desktop, or the application's own close command.
  bool close_requested = false;
  bool focused = false;
  bool minimized = false;
  // Whether the window is maximised; none for a headless context.
  std::optional<bool> maximized;
  // The input method's text: committed since the last frame, and what it is
  // composing. ImGui 1.86 keeps typed characters in 16 bits, so the text
  // field reads this instead.
  ui::TextInput text;
};

// Adds the input method's events among `events` to `text`: committed text
// is appended in order, each composition replaces the last one, and a
// commit ends the composition. The composition carries over between frames
// (the input method sends it only when it changes).
void collect_text_input(std::span<const SDL_Event> events, ui::TextInput& text);
// Frees the texts SDL allocated for long compositions and clears their
// pointers; the events are read no more for them.
void free_event_texts(std::span<SDL_Event> events);

// Commands the frame logic sends to its window; the shell carries them out
// in order after the frame. A headless context drops them.
enum class ViewportCommand : std::uint8_t {
  Hide,
  Show,
  Unminimise,
  Focus,
  RequestAttention,  // the desktop marks the window briefly
  CancelClose,       // the close asked for in this frame does not happen
  Close,             // asks for a close in the next frame, which may cancel it
};

// The look the interface applied to the context; `clear_color` reads it.
struct Visuals {
  bool dark_mode = true;
};

class DrawingContext {
 public:
  using Delay = std::chrono::nanoseconds;

  // A context that is never drawn: a built font atlas and a fixed display
  // size in points. Each repaint request sends its delay on
  // `repaint_delays` (zero for "now"), from whatever thread asked.
  // Made, driven and dropped on the main thread.
  static std::shared_ptr<DrawingContext> create_headless(Sender<Delay> repaint_delays, float display_width = 1120,
                                                         float display_height = 760);

  ~DrawingContext();
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;

  // Any thread. A window is woken; of several requests the earliest time wins.
  void request_repaint();
  void request_repaint_after(Delay delay);
  // A frame request's delay in seconds as a `Delay`: no delay for NaN or
  // less than 0, at most a year.
  static Delay delay_of_seconds(double seconds);

  // Whether this is the context of the tray-only passes, which has no window.
  bool headless() const { return repaint_delays_.has_value(); }

  // Main thread. The ImGui context; null once its window is gone.
  ImGuiContext* imgui() const { return imgui_; }
  // The current frame's input, as the application's hook left it.
  const RawInput& input() const { return input_; }
  // The frame's input-method text, which the focused text field takes.
  ui::TextInput& text_input() { return input_.text; }
  double input_time() const { return input_.time; }
  void send_viewport_command(ViewportCommand command) { commands_.push_back(command); }
  // What the current frame's interface asks of the window: emptied as the
  // frame starts, carried out after it (a headless pass only sends its
  // repaint, on the channel, and drops the rest).
  ui::FrameRequests& frame_requests() { return frame_requests_; }
  const Visuals& visuals() const { return visuals_; }
  void set_visuals(const Visuals& visuals) { visuals_ = visuals; }
  // Main thread. The context's fonts and shaped text; a window's frame
  // uploads the glyphs it rasterised before it is drawn.
  ui::TextEngine& text() { return *text_; }
  // Main thread. The page textures of `text()` while a window's loop runs
  // (widgets paint their glyphs from them); null for a headless context.
  ui::GlyphTextures* glyph_textures() const { return glyph_textures_; }
  // Main thread. The window's pictures while its loop runs (decoded off the
  // main thread, uploaded before each frame is drawn); null for a headless
  // context.
  ui::ImageCache* images() const { return images_; }

  // Headless passes, on the main thread: `begin_pass` starts a toolkit frame
  // with `input` (its time is the context's own; a zero screen size is the
  // fixed one), `end_pass` ends it and drops what it drew and the commands
  // it sent. A window's context refuses both (returns false).
  bool begin_pass(RawInput input = {});
  void end_pass();

  // Seconds since the context was made.
  double seconds_since_start() const;

 private:
  friend struct ShellAccess;
  using Clock = std::chrono::steady_clock;

  DrawingContext() = default;

  mutable std::mutex mutex_;
  // A window's: wakes its loop; empty once the window is gone.
  std::function<void()> wake_;
  // A window's: the earliest time a repaint was asked for.
  std::optional<Clock::time_point> repaint_at_;
  // A headless context's.
  std::optional<Sender<Delay>> repaint_delays_;

  ImGuiContext* imgui_ = nullptr;
  bool owns_imgui_ = false;
  std::unique_ptr<ui::TextEngine> text_ = std::make_unique<ui::TextEngine>();
  ui::GlyphTextures* glyph_textures_ = nullptr;
  ui::ImageCache* images_ = nullptr;
  bool in_pass_ = false;
  Clock::time_point started_ = Clock::now();
  double last_pass_time_ = -1;
  float display_width_ = 0;
  float display_height_ = 0;
  RawInput input_;
  std::vector<ViewportCommand> commands_;
  ui::FrameRequests frame_requests_;
  Visuals visuals_;
};

}  // namespace qo::launcher
