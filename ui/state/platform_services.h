// What the window asks of the platform it runs on: a tray, desktop
// notifications, starting at login, the desktop's wish for reduced motion,
// quitting from inside the window, and whether it draws its own frame. The
// interface shows or hides the matching options by the answers. Every
// operation is called on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qo::ui {

class PlatformServices {
 public:
  virtual ~PlatformServices() = default;

  // Whether the details drawer gets its dimming layer.
  virtual bool wants_drawer_scrim() const = 0;
  // Shows one desktop notification without waiting for it; a failure never
  // reaches the caller.
  virtual void show_notification(std::string_view summary, std::string_view body) = 0;
  // Whether a tray icon exists, so the window may close into it.
  virtual bool has_tray() const = 0;
  // Whether the window can be moved to the desktop the user is on.
  virtual bool can_show_on_current_desktop() const = 0;
  // Whether the program starts at login; none when the platform cannot say,
  // and the switch is then not offered.
  virtual std::optional<bool> query_start_at_login() const = 0;
  // Turns starting at login on or off; the failure's text is shown to the user.
  virtual Expected<void, std::string> set_start_at_login(bool on) = 0;
  // The desktop's wish for reduced motion; cheap enough to ask every second.
  virtual bool prefers_reduced_motion() = 0;
  // Asks the program to quit; taken in the same frame.
  virtual void request_quit() = 0;
  // Whether the window has no system title bar and border and draws its own.
  virtual bool uses_own_window_frame() const = 0;
};

}  // namespace qo::ui
