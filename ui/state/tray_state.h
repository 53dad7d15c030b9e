// The window's side of the tray: the installed apps its menu lists and the
// per-app commands picked there, applied to the window state on the main
// thread. Each decision is logged; an id that no longer qualifies is ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/state/tray_app_entry.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// Steps over the rows, yielding the tray entry of each installed app other
// than the launcher, in row order.
struct TrayApps {
  const UiApp& app;
  std::size_t next = 0;
};
std::optional<TrayAppEntry> next_tray_app(TrayApps& rows);

// Every entry `next_tray_app` yields, in row order.
std::vector<TrayAppEntry> tray_menu_model(const UiApp& app);

// Asks the backend to open an installed app.
void tray_open(UiApp& app, std::string_view id);

// Updates the app when it can be updated now; an app whose update waits
// until it is closed is refused with a log line.
void tray_update(UiApp& app, std::string_view id);

// Logs the apps whose updates wait because they are open and the number of
// updates, then asks the backend to update every app (and the launcher)
// that can be updated now, when there is one.
void tray_update_all(UiApp& app);

// Replaces whatever dialog is open by the uninstall confirmation of an
// installed, idle app; the tray never removes an app itself.
void tray_remove(UiApp& app, std::string_view id);

}  // namespace qo::ui
