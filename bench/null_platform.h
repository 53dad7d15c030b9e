// A desktop that offers the window nothing: no tray, no notifications, no
// start at login, full motion and the window's own frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/state/platform_services.h"

namespace qo::bench {

class NullPlatform final : public ui::PlatformServices {
 public:
  bool wants_drawer_scrim() const override { return true; }
  void show_notification(std::string_view, std::string_view) override {}
  bool has_tray() const override { return false; }
  bool can_show_on_current_desktop() const override { return false; }
  std::optional<bool> query_start_at_login() const override { return std::nullopt; }
  qo::Expected<void, std::string> set_start_at_login(bool) override { return {}; }
  bool prefers_reduced_motion() override { return false; }
  void request_quit() override {}
  bool uses_own_window_frame() const override { return true; }
};

}  // namespace qo::bench
