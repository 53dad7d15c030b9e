// The launcher's main-thread record and the one small object every other
// thread reaches it through; the window's two ways of going away, the two
// quit watchdogs and the process's one exit path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/kestrum-launcher/launcher_ui.h"
#include "apps/kestrum-launcher/platform.h"
#include "apps/kestrum-launcher/tray.h"
#include "base/channel.h"
#include "base/expected.h"
#include "base/thread_start.h"
#include "native/backend/single_instance.h"

namespace qo::launcher {

struct ColorSchemeCell;

// The window's drawing context as the wake-up sees it.
class RepaintTarget {
 public:
  virtual ~RepaintTarget() = default;
  // Asks for a repaint of the current viewport (the main one when none is
  // current). Any thread may call it.
  virtual void request_repaint() = 0;
};

// Shared by every thread that must reach the main thread. Any thread may use
// it; it lives as long as its last holder.
struct UiContextCell {
  explicit UiContextCell(Sender<std::monostate> wake) : wake_sender(std::move(wake)) {}

  // Wakes the tray-only loop; its channel holds one wake-up at most.
  const Sender<std::monostate> wake_sender;
  // The window's drawing context while a window exists.
  std::mutex window_mutex;
  std::shared_ptr<RepaintTarget> window_context;  // guarded by window_mutex
  // 1 from the tray's "Exit completely" until a frame takes the command.
  std::atomic<std::uint8_t> tray_quit_pending{0};
};

// A new cell (no window context, flag 0) over a new wake channel of capacity
// 1, and the channel's receiving end for the tray-only loop.
struct WakeChannel {
  std::shared_ptr<UiContextCell> cell;
  Receiver<std::monostate> wake_receiver;
};
WakeChannel new_ui_context_cell();

// Wakes the main thread from any thread: a repaint of the window when there
// is one, then one wake-up for the tray-only loop (dropped when one is
// pending already or the loop is gone).
void wake_window(UiContextCell& cell);

// Replaces the cell's window context; none when the window is gone.
void store_ui_context(UiContextCell& cell, std::shared_ptr<RepaintTarget> context);

// The record the main thread owns for the whole run.
struct LauncherState {
  // The interface state (`UiApp`); its first member is the settings record.
  std::unique_ptr<LauncherUi> ui_app;
  // Requests from a second launcher to show the window.
  native::backend::ShowRequestReceiver show_requests;
  // `app.settings` in the window shell's storage folder; none when that
  // folder cannot be determined.
  std::optional<std::filesystem::path> settings_file_path;
  // Lets the tray's frame logic clear `tray_quit_pending`; set with the tray.
  std::shared_ptr<UiContextCell> tray_cell;
  LauncherPlatform platform;
  // The delays the headless context's repaint requests ask for; the
  // tray-only loop waits on them.
  std::optional<Receiver<std::chrono::nanoseconds>> repaint_delays;
  // None when no tray could be built.
  std::optional<TrayHandle> tray;
  // The desktop's colour scheme; the monitor thread holds a weak reference.
  std::shared_ptr<ColorSchemeCell> color_scheme;
  // The context the tray-only loop drives; it never paints.
  std::shared_ptr<DrawingContext> headless_context;
  // The tray was built or tried already.
  bool tray_attempted = false;
  // The window is closing but the process carries on in the tray.
  bool stay_in_tray = false;
};

// The commands the window shell carries out for the window's viewport.
class WindowCommands {
 public:
  virtual ~WindowCommands() = default;
  virtual void hide() = 0;
  virtual void show() = 0;
  virtual void unminimise() = 0;
  virtual void focus() = 0;
  virtual void request_attention() = 0;  // informational level
  virtual void cancel_close() = 0;
  virtual void close() = 0;
};

// What the window's ways of going away read and change of the window object.
struct WindowView {
  bool can_hide = true;  // false for a window that cannot be hidden (Wayland)
  bool visible = true;
  bool quitting = false;
};

inline constexpr std::chrono::seconds kTrayQuitWatchdogWait{2};
inline constexpr std::chrono::seconds kCloseWatchdogWait{3};

// Puts the window away: hidden when it can be, else closed with
// `stay_in_tray` set, so the tray-only loop takes over.
void hide_to_tray(LauncherState& state, WindowView& window, WindowCommands& viewport);

// Closes the window to quit: the first call starts the close watchdog
// (`wait`, 3 s in use), then the window is marked quitting, `stay_in_tray`
// cleared and the close sent.
void quit_from_window(LauncherState& state, WindowView& window, WindowCommands& viewport,
                      std::chrono::nanoseconds wait = kCloseWatchdogWait, const ThreadStarter& start = {});

// The body of the tray's quit watchdog, started once "Exit completely" set
// `tray_quit_pending`: after `wait` (2 s in use) the process ends when no
// frame took the command; otherwise the thread just ends.
void exit_when_tray_quit_unanswered(const std::shared_ptr<UiContextCell>& cell,
                                    std::chrono::nanoseconds wait = kTrayQuitWatchdogWait);

// The body of the close watchdog: after `wait` (3 s in use) the process ends.
[[noreturn]] void exit_when_close_unanswered(std::chrono::nanoseconds wait = kCloseWatchdogWait);

// The one exit path: logs "Qorvel Launcher exits" and ends the process with
// status 0 at once; no thread is joined and nothing else is saved.
[[noreturn]] void log_exit_and_quit();

// Sleeps `duration` on the monotonic clock, resumed after interruptions.
void sleep_monotonic(std::chrono::nanoseconds duration);

}  // namespace qo::launcher
