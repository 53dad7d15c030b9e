/*
 * Forwards the window's requests to the notification sender, the autostart code and the
 * reduced-motion flag.
 */
#include "apps/kestrum-launcher/platform.h"

#include "apps/kestrum-launcher/motion.h"
#include "apps/kestrum-launcher/notifications.h"
#include "native/install/autostart.h"

namespace qo::launcher {

void LauncherPlatform::show_notification(std::string_view summary, std::string_view body) {
  // The qualified name picks the namespace's function; unqualified, the call would find this
  // member again and recurse without end.
  launcher::show_notification(summary, body);
}

std::optional<bool> LauncherPlatform::query_start_at_login() const { return native::install::autostart_enabled(); }

Expected<void, std::string> LauncherPlatform::set_start_at_login(bool on) { return native::install::set_autostart(on); }

bool LauncherPlatform::prefers_reduced_motion() { return launcher::prefers_reduced_motion(); }

}  // namespace qo::launcher
