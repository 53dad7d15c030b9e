// The launcher's window application object: what the window shell calls each
// frame, and its creation once per window. It applies the window actions of
// the tray and of a second launcher, and decides what a close of the window
// means: quit, put the window away into the tray, or show the first-close
// notice.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "apps/kestrum-launcher/launcher_state.h"
#include "apps/kestrum-launcher/tray_sync.h"
#include "apps/kestrum-launcher/window_shell.h"
#include "ui/design/style.h"

namespace qo::launcher {

// The version text the account interface is given.
inline constexpr std::string_view kLauncherVersionText = "0.4.1";

// A drawing context as the wake-up reaches it.
class ContextRepaintTarget final : public RepaintTarget {
 public:
  explicit ContextRepaintTarget(std::shared_ptr<DrawingContext> context) : context_(std::move(context)) {}
  void request_repaint() override { context_->request_repaint(); }

 private:
  std::shared_ptr<DrawingContext> context_;
};

// The window commands as viewport commands of a drawing context.
class ContextWindowCommands final : public WindowCommands {
 public:
  explicit ContextWindowCommands(DrawingContext& context) : context_(context) {}
  void hide() override { context_.send_viewport_command(ViewportCommand::Hide); }
  void show() override { context_.send_viewport_command(ViewportCommand::Show); }
  void unminimise() override { context_.send_viewport_command(ViewportCommand::Unminimise); }
  void focus() override { context_.send_viewport_command(ViewportCommand::Focus); }
  void request_attention() override { context_.send_viewport_command(ViewportCommand::RequestAttention); }
  void cancel_close() override { context_.send_viewport_command(ViewportCommand::CancelClose); }
  void close() override { context_.send_viewport_command(ViewportCommand::Close); }

 private:
  DrawingContext& context_;
};

class LauncherWindow final : public WindowApp {
 public:
  LauncherWindow(LauncherState& state, std::shared_ptr<DrawingContext> context, WindowView view);

  void run_frame_logic(DrawingContext& context) override;
  void draw_frame(const DrawArea& area) override;
  void save_state(StorageMap& storage) override;
  void handle_exit() override {}
  std::chrono::milliseconds auto_save_interval() const override { return std::chrono::seconds(30); }
  std::array<float, 4> clear_color(const Visuals& visuals) const override;
  bool persist_ui_memory() const override { return true; }
  void hook_raw_input(DrawingContext& context, RawInput& input) override;

  // How the close watchdog of a quit is started; `qo::start_thread` unless set.
  void set_quit_watchdog_starter(ThreadStarter start) { watchdog_start_ = std::move(start); }

  const WindowView& view() const { return view_; }
  bool notice_showing() const { return notice_showing_; }

 private:
  void put_away(WindowCommands& commands);
  void bring_forward(WindowCommands& commands);
  void decide_close(WindowCommands& commands);
  // Puts the notice up or takes it down, and tells the interface.
  void set_notice_showing(bool showing);
  void apply_design(DrawingContext& context, SystemTheme desktop);

  LauncherState& state_;
  std::shared_ptr<DrawingContext> context_;
  WindowView view_;
  bool notice_showing_ = false;
  ThreadStarter watchdog_start_;
  // Both designs are written once per stored theme; the desktop's scheme
  // picks the one in force every frame.
  ui::StyleContext styles_;
  std::optional<ui::ThemeChoice> applied_theme_;
};

// The shell's creator of the launcher's window object: the context goes into
// the cell, the stored settings are read and the tray built (first window
// only), the fonts installed, the per-window state reset, the account
// interface driven and the start visibility settled.
std::unique_ptr<WindowApp> create_window_app(CreationContext& creation, LauncherState& state,
                                             const std::shared_ptr<UiContextCell>& cell, bool start_hidden);

}  // namespace qo::launcher
