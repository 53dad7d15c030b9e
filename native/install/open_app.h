// Opening installed apps, telling whether one is running and raising its
// window. Opening follows how the app is installed: the vault product and a
// macOS bundle through the desktop's default opener, a Flatpak through the
// flatpak tool, a copy in the launcher's own apps folder with a private home,
// anything else by starting its program. Started apps are detached and never
// watched. Running apps are found with `pgrep -f`, their windows with
// `wmctrl`, each run captured within 5 s.
//
// Every operation answers with a plain text on failure; none keeps state, so
// any thread may call them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "native/install/detection.h"
#include "native/install/dirs.h"
#include "native/install/records.h"
#include "qo-launcher-feed/vault_catalog.h"

namespace qo::native::install {

// The action refused because the app is open; the codes never change.
enum class GuardedAction : std::uint8_t { Update = 0, Rollback = 1, Remove = 2 };

// "Update", "Rollback" or "Remove", as log lines name the action.
std::string_view guarded_action_name(GuardedAction action);

// Limit of every pgrep and wmctrl run.
inline constexpr std::chrono::seconds kAppQueryTimeLimit{5};
// The vault product, which the desktop's default opener opens.
using feed::kVaultProductId;
// The user's plug-in folders an app in a private home still sees, in this order.
inline constexpr std::array<std::string_view, 2> kPluginFolderNames = {".vst3", ".clap"};
// The started program of a recorded macOS disk image.
inline constexpr std::string_view kMacOpenProgram = "/usr/bin/open";

// Starts the product as `copy` says it is installed. Under a publishable
// profile the vault product goes to the default opener and a product with a
// record in "installed.json" of `dirs.data` starts from that record, both
// returning those results unchanged. Otherwise a missing program gives
// "{name} isn't where it was installed ({location})", and a start that fails
// "Couldn't open {name}: {reason}".
Expected<void, std::string> open_installed_app(const ProfileProduct& product, const InstalledCopy& copy,
                                               const LauncherDirs& dirs,
                                               const BrandProfile& profile = core::active_brand_profile());

// Starts the program of an install record with `args`: "Unsafe product
// identifier", "{name} is no longer installed" when its path is gone (links
// followed), or the start's own error text.
Expected<void, std::string> launch_recorded_app(const ProfileProduct& product, const Record& record,
                                                const std::vector<std::string>& args);

// Whether some process's full command line holds `program`'s text, matched
// literally (regular-expression characters escaped). Never
// fails: a path that is not UTF-8, a missing pgrep, a time-out or any other
// failed run reads as not running. Inside a Flatpak sandbox pgrep runs on the
// host.
bool is_app_running(const std::filesystem::path& program);

// Whether "wmctrl" is an ordinary file (links followed) in some PATH entry,
// an empty one being the working folder; no when PATH is unset.
bool find_wmctrl();

// `text` without surrounding white space and then without the double quotes
// at its start and at its end; none when nothing but white space is left.
std::optional<std::string> trim_quotes(std::string_view text);

// Raises the window of the running program at `location` (blanks and double
// quotes around it ignored). Fails with "{name} has no known location to switch
// to", or "Couldn't switch to {name}: {reason}" (also logged as a warning) when
// wmctrl is missing, the program no longer runs, it has no window the window
// manager lists, or wmctrl fails.
Expected<void, std::string> switch_to_open_app(const ProfileProduct& product, std::string_view location);

// The refusal "{name} is open. Close {name} to ..." for `action`.
std::string app_open_text(const ProfileProduct& product, GuardedAction action);
// The same text, logged as a warning with the product id and the action's name.
std::string app_open_refusal(const ProfileProduct& product, GuardedAction action);

}  // namespace qo::native::install
