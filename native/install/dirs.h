// The launcher's folders and the per-user places the install pipeline works
// in: the XDG rules for the user's data folder, the per-user app folders, the
// private home a started app receives, and the checked creation of folders
// that must not run through a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "native/net/environment.h"

namespace qo::native::install {

// The launcher's two per-user folders, as absolute paths. Jobs get copies.
struct LauncherDirs {
  std::filesystem::path data;   // install records, the lock, rollback, markers
  std::filesystem::path cache;  // downloads, screenshots, release caches
  // False in every record start-up builds; the install job sets its own copy
  // from the job preference of the same name.
  bool keep_installers = false;

  friend bool operator==(const LauncherDirs&, const LauncherDirs&) = default;
};

// Refuses an id that may not become a path component, with "Unsafe product
// identifier": it must be 1 to 128 bytes of ASCII letters, digits, "-" and "_",
// so it can never be ".", "..", hold a "/" or leave its folder. Every catalogue
// id (a-z, 0-9 and "-", at most 64 bytes) passes.
Expected<void, std::string> check_product_id(std::string_view id);

// The user's home folder: HOME when set and not empty, otherwise the home
// folder of the user's password-database entry; none when that is empty too.
std::optional<std::filesystem::path> user_home_dir(const EnvLookup& env = process_environment);

// XDG_DATA_HOME when set to an absolute path, otherwise <home>/.local/share;
// none without a home folder.
std::optional<std::filesystem::path> user_data_dir(const EnvLookup& env = process_environment);

// XDG_CACHE_HOME under the same rule, otherwise <home>/.cache.
std::optional<std::filesystem::path> user_cache_dir(const EnvLookup& env = process_environment);

// XDG_CONFIG_HOME under the same rule, otherwise <home>/.config.
std::optional<std::filesystem::path> user_config_dir(const EnvLookup& env = process_environment);

// The launcher's own folder in the user's XDG data and cache folders.
inline constexpr std::string_view kLauncherFolderName = "qolauncher";

// Where per-user installs go: the apps folder and the applications folder of
// desktop entries. Always under the XDG data folder, also in portable mode.
struct PerUserAppDirs {
  std::filesystem::path apps;          // <XDG data>/qorvel/apps
  std::filesystem::path applications;  // <XDG data>/applications

  friend bool operator==(const PerUserAppDirs&, const PerUserAppDirs&) = default;
};

// Fails with "No per-user application data folder" when there is no XDG data
// folder. Nothing is created.
Expected<PerUserAppDirs, std::string> per_user_app_dirs(const EnvLookup& env = process_environment);

// <base>/apps/<product id>/home, the private home of a started app; callers
// pass the data folder as `base`. The id is checked before it joins the path.
Expected<std::filesystem::path, std::string> product_home_dir(const std::filesystem::path& base,
                                                              std::string_view product_id);

// The five variables an app started with the private home `home` receives,
// in this order: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME.
std::vector<std::pair<std::string, std::filesystem::path>> private_home_environment(
    const std::filesystem::path& home);

// Every part of `path` that exists, from `path` up to and including `base`,
// must be a real folder: a link (even to a folder) or a file fails with "The
// download cache must be a real directory, not a link.". Parts that do not
// exist yet pass. Above `base` lies the user's own layout, where a link (a
// /home that is one) passes only when it and the folder holding it belong to
// root or this user and nobody else may write that folder. `base` is the
// launcher folder that holds `path`, or `path` itself; one that is not an
// ancestor holds every part to the strict rule. The texts name the download
// cache whatever the folder is; callers pass them on.
Expected<void, std::string> check_real_directories(const std::filesystem::path& path,
                                                   const std::filesystem::path& base);

// Checks `path` as above, creates it with its missing parents (0777 before the
// umask), then checks again, so a link put in place meanwhile is refused.
Expected<void, std::string> create_dir_checked(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace qo::native::install
