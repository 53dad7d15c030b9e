// The launcher's per-frame work around the tray: the interface's frame logic,
// the show requests of a second launcher and the tray's commands turned into
// window actions, and the tray's menu and tool tip kept in step with the
// interface. Also the one-time building of the tray.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "apps/kestrum-launcher/launcher_state.h"
#include "apps/kestrum-launcher/tray.h"
#include "ui/state/settings.h"

namespace qo::launcher {

inline constexpr std::string_view kTrayLogTarget = "QorvelLauncher::tray";

// What the caller does with the window after a frame or a pass.
enum class WindowAction : std::uint8_t { Toggle = 0, Show = 1, Quit = 2 };

// The interface's current language as the tray's labels and tool tip use it.
TrayLanguage ui_tray_language(const LauncherUi& ui);

// Builds the tray, once per process: marks it attempted, puts `stored` (when
// given) in place of the interface's settings, keeps `cell` for the quit
// flag, creates the tray with the interface's language (its "Exit
// completely" starts the tray-quit watchdog; its clicks wake through the
// cell) and sets `has_tray` to the outcome. Main thread only.
void build_tray(LauncherState& state, std::optional<ui::Settings> stored, const std::shared_ptr<UiContextCell>& cell);

// One frame's tray work, in order: the interface's frame logic, the show
// requests (one action for all of them), the tray's commands, the menu and
// tool tip (only when what they show changed) and a quit asked in the
// window. Returns the window actions in the order they were added.
std::vector<WindowAction> sync_tray(LauncherState& state, DrawingContext& context);

}  // namespace qo::launcher
