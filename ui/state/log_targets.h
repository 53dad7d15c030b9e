// The log targets of the window's state.
#pragma once

#include <string_view>

namespace qo::ui {

inline constexpr std::string_view kAppLogTarget = "kestrum_launcher_ui::app";
inline constexpr std::string_view kSettingsLogTarget = "kestrum_launcher_ui::qo_settings";
inline constexpr std::string_view kShellLogTarget = "kestrum_launcher_ui::qo_shell";
inline constexpr std::string_view kTrayStateLogTarget = "kestrum_launcher_ui::qo_shell::tray_state";

}  // namespace qo::ui
