// The whole life of the graphical launcher: start-up, the window or the
// tray-only loop (alternating as often as the user asks), and the one exit.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qo::launcher {

// The launcher's own application id: window class, storage folder.
inline constexpr std::string_view kLauncherAppId = "com.qorvel.qolauncher";

struct LauncherArguments {
  bool version = false;  // "-V" or "--version"
  bool help = false;     // "-h" or "--help"
  bool hidden = false;   // "--hidden"
};

// The arguments after the program name; unknown ones are ignored.
LauncherArguments parse_launcher_arguments(std::span<const std::string> arguments);

// What "--version" prints, without the final line feed.
std::string launcher_version_text();
// What "--help" prints, line feeds included.
std::string launcher_help_text();

// The process's exit status (0 or 1); most ends leave through
// `log_exit_and_quit` and never return here.
int run_launcher(int argc, char** argv);

}  // namespace qo::launcher
