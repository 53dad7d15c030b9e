// The window shell: one native window over SDL2 with an OpenGL 3.3 context
// and Dear ImGui, the event loop that drives an application object frame by
// frame, and the key-value storage the application keeps between runs.
//
// The loop sleeps until there is input, a repaint request (from any thread)
// or the time a repaint was asked for; a frame never runs without one of
// them. A close request reaches the frame, which may cancel it. A window can
// be made and closed any number of times in one process, one at a time, on
// the main thread.
#pragma once

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "base/expected.h"

namespace qo::launcher {

// The shell's own log target.
inline constexpr std::string_view kWindowShellLogTarget = "QorvelLauncher::window_shell";

// The storage: text keys to text values, the settings file's map.
using StorageMap = std::map<std::string, std::string>;

// The key under which the shell keeps its interface memory (the toolkit's
// window positions and sizes) when the application asks for it.
inline constexpr std::string_view kUiMemoryKey = "window_shell_ui_memory";

// The root drawing area of a frame: the whole inner window, in points.
struct DrawArea {
  ImVec2 origin;
  ImVec2 size;
};

// The operations the shell calls on the application, all on the main thread.
class WindowApp {
 public:
  virtual ~WindowApp() = default;
  // Every frame, after the toolkit read its input and before drawing.
  virtual void run_frame_logic(DrawingContext& context) = 0;
  // Every frame, after `run_frame_logic`.
  virtual void draw_frame(const DrawArea& area) = 0;
  // Every `auto_save_interval` and once when the loop ends.
  virtual void save_state(StorageMap& storage) = 0;
  // Once, when the loop ends, after the last `save_state`.
  virtual void handle_exit() = 0;
  virtual std::chrono::milliseconds auto_save_interval() const = 0;
  // The RGBA the window is cleared with before the interface is drawn.
  virtual std::array<float, 4> clear_color(const Visuals& visuals) const = 0;
  // Whether the shell keeps its interface memory in the storage too.
  virtual bool persist_ui_memory() const = 0;
  // Every frame, before the toolkit reads the frame's input.
  virtual void hook_raw_input(DrawingContext& context, RawInput& input) = 0;
};

enum class WindowKind : std::uint8_t { Wayland, Other };

// What the application's creator gets, once per window.
struct CreationContext {
  std::shared_ptr<DrawingContext> drawing_context;
  // The storage loaded for this window; null when the shell keeps none.
  const StorageMap* storage = nullptr;
  WindowKind window_kind = WindowKind::Other;
};

using AppCreator = std::function<std::unique_ptr<WindowApp>(CreationContext& creation)>;

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct WindowOptions {
  std::string application_name;
  std::string title;
  // The X11 WM_CLASS and the Wayland app id.
  std::string application_id;
  // Points.
  int inner_width = 1120;
  int inner_height = 760;
  int min_inner_width = 720;
  int min_inner_height = 500;
  std::optional<WindowIcon> icon;
  bool decorations = false;
  bool visible = true;
  // The program that renders SVG from outside for the window's pictures;
  // empty for the one beside this program.
  std::string svg_renderer;

  // The storage file; none (or no write function) keeps no storage. Its
  // folder is made when missing; when it cannot be, there is no storage.
  std::optional<std::filesystem::path> storage_file;
  // Reads the file's map; called when the window is made.
  std::function<StorageMap(const std::filesystem::path& file)> read_storage;
  // Writes the whole map over the file: nothing, or the failure's text.
  std::function<Expected<void, std::string>(const std::filesystem::path& file, const StorageMap& map)> write_storage;
};

// Names the windows' class (the X11 WM_CLASS and the Wayland app id), which
// the video system reads from the environment. Another thread reading the
// environment while it changes may crash, so the program calls this before
// it starts any thread; a window of this id then leaves the environment alone.
void set_window_class(const std::string& application_id);

// Opens the window, hands its creation context to `creator`, runs the loop
// until a close goes ahead, saves the storage and closes the window. Any
// write of the storage has ended when it returns. Fails with a text when the
// window or its OpenGL context cannot be made (the creator is not called).
Expected<void, std::string> run_window(const WindowOptions& options, const AppCreator& creator);

}  // namespace qo::launcher
