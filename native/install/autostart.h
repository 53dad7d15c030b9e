// The launcher's autostart entry: a desktop entry in the user's autostart
// folder that the session reads at login and that starts the launcher with
// "--hidden", into the tray. The file on disk is the only record of the
// choice; nothing is cached, so every call looks again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/net/environment.h"

namespace qo::native::install {

inline constexpr std::string_view kAutostartEntryName = "ai.vendrel.qolauncher.desktop";

// <config>/autostart/ai.vendrel.qolauncher.desktop, the configuration folder
// by `user_config_dir`; "no config folder" without one.
Expected<std::filesystem::path, std::string> autostart_entry_path(const EnvLookup& env = process_environment);

// True when something exists at the entry's path, links followed; its content
// is not looked at.
bool autostart_enabled(const EnvLookup& env = process_environment);

// On: writes the entry's eight lines (its folders made, replaced in one
// rename) for the AppImage that APPIMAGE names, else for the running program,
// quoted as `quote_exec_path` does. Off: deletes
// it; an entry already gone is success. Fails with "no config folder",
// "couldn't find this program ({})", "{} can't be written into an autostart
// entry", the writer's text, or "couldn't remove {} ({})".
Expected<void, std::string> set_autostart(bool on, const EnvLookup& env = process_environment);

}  // namespace qo::native::install
