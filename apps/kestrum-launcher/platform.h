// The launcher's answers to what the window asks of the platform on Linux.
// The record lives in the launcher's state for the whole process, across
// windows; the tray sets whether it exists and takes the quit request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/state/platform_services.h"

namespace qo::launcher {

class LauncherPlatform final : public ui::PlatformServices {
 public:
  bool wants_drawer_scrim() const override { return true; }
  // On a detached thread of its own; see notifications.h.
  void show_notification(std::string_view summary, std::string_view body) override;
  bool has_tray() const override { return has_tray_; }
  bool can_show_on_current_desktop() const override { return false; }
  // Whether the autostart entry exists; false when it cannot be located.
  std::optional<bool> query_start_at_login() const override;
  // Writes the autostart entry for true, removes it for false; the error
  // text of either passes through unchanged.
  Expected<void, std::string> set_start_at_login(bool on) override;
  // Starts the reduced-motion reader once; false until its first read.
  bool prefers_reduced_motion() override;
  void request_quit() override { quit_requested_ = true; }
  // The window has no system decorations.
  bool uses_own_window_frame() const override { return true; }

  // Written once, when the tray is built or found missing.
  void set_has_tray(bool present) { has_tray_ = present; }
  bool quit_requested() const { return quit_requested_; }
  // Reads and clears the quit request, so it never outlives its frame.
  bool take_quit_request() { return std::exchange(quit_requested_, false); }

 private:
  bool has_tray_ = false;
  bool quit_requested_ = false;
};

}  // namespace qo::launcher
