/*
 * Works out the user's home, data, cache and config folders, builds per-product paths from them,
 * and creates folders after checking each part of the path. A folder lookup tries its XDG
 * variable, then HOME, then the password database, and moves on when a source has nothing usable.
 * Creation runs as check, create, check and stops at the first failure. Nothing is kept between
 * calls, and the environment comes in through a lookup argument.
 */
#include "native/install/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "native/install/system_error.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

// Used when sysconf gives no positive size; POSIX lets it answer -1 when there is no fixed limit.
constexpr std::size_t kFallbackPasswdBuffer = 512;

// The strings of the entry lie in `buffer`, so the folder is copied into a path before the buffer
// goes away.
std::optional<std::filesystem::path> password_database_home() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : kFallbackPasswdBuffer, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both have to be
  // tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

// The XDG rule shared by the data and cache folders: the variable when it
// holds an absolute path, otherwise the folder under the home folder.
std::optional<std::filesystem::path> xdg_dir(const EnvLookup& env, const char* variable, const char* under_home) {
  // An empty or relative value falls through to the home folder: XDG_CACHE_HOME=cache gives
  // <home>/.cache.
  if (auto value = env(variable); value && value->starts_with('/')) return std::filesystem::path(*value);
  auto home = user_home_dir(env);
  if (!home) return std::nullopt;
  return *home / under_home;
}

bool owned_by_root_or_us(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// A link among the ancestors of a launcher folder is the user's or the
// system's layout only when nobody else could have made or replaced it: it and
// the folder holding it belong to root or this user, and that folder is
// writable by its owner alone.
bool is_trusted_link(const std::filesystem::path& link, const struct stat& st) {
  // `st` has to come from lstat; stat would describe the link's target and S_ISLNK would never
  // hold.
  if (!S_ISLNK(st.st_mode) || !owned_by_root_or_us(st)) return false;
  std::filesystem::path holder = link.parent_path();
  // A bare relative name has an empty parent path, and its holder is the working folder.
  if (holder.empty()) holder = ".";
  struct stat folder {};
  if (::stat(holder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
  // One write bit for group or others is enough to refuse: a holder with mode 0755 passes, 0775
  // and 1777 do not.
  return owned_by_root_or_us(folder) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Expected<void, std::string> check_product_id(std::string_view id) {
  constexpr std::size_t kMaxIdBytes = 128;
  // all_of holds for an empty range, so the empty id needs its own test.
  const bool safe = !id.empty() && id.size() <= kMaxIdBytes && std::all_of(id.begin(), id.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
  });
  if (!safe) return fail(std::string("Unsafe product identifier"));
  return {};
}

std::optional<std::filesystem::path> user_home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  return password_database_home();
}

std::optional<std::filesystem::path> user_data_dir(const EnvLookup& env) {
  return xdg_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_cache_dir(const EnvLookup& env) {
  return xdg_dir(env, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> user_config_dir(const EnvLookup& env) {
  return xdg_dir(env, "XDG_CONFIG_HOME", ".config");
}

Expected<PerUserAppDirs, std::string> per_user_app_dirs(const EnvLookup& env) {
  auto data = user_data_dir(env);
  if (!data) return fail(std::string("No per-user application data folder"));
  return PerUserAppDirs{*data / "qorvel/apps", *data / "applications"};
}

Expected<std::filesystem::path, std::string> product_home_dir(const std::filesystem::path& base,
                                                              std::string_view product_id) {
  if (auto checked = check_product_id(product_id); !checked) return fail(std::move(checked.error()));
  return base / "apps" / std::string(product_id) / "home";
}

std::vector<std::pair<std::string, std::filesystem::path>> private_home_environment(
    const std::filesystem::path& home) {
  // Programs that follow the XDG rules prefer these variables to HOME, so changing HOME alone
  // would leave inherited ones pointing at the user's own folders.
  return {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_DATA_HOME", home / ".local/share"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_STATE_HOME", home / ".local/state"},
  };
}

// Walks upwards from `path` to the root, or until a relative path runs out. With `path`
// /home/u/.cache/x and `base` /home/u/.cache, both of these must be real folders, while /home/u
// and /home may also be links that pass is_trusted_link.
Expected<void, std::string> check_real_directories(const std::filesystem::path& path,
                                                   const std::filesystem::path& base) {
  std::filesystem::path current = path;
  // A trailing separator would make the first parent the same folder again.
  while (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
  bool above_base = false;
  while (!current.empty()) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // A part that does not exist is passed over, but the walk goes on because its parents may
      // exist. A dangling link is not such a part: lstat finds it, and it is judged as a link.
      if (errno != ENOENT) {
        return fail(fmt::format("Could not inspect the download cache ({}).", system_error_text(errno)));
      }
    } else if (!S_ISDIR(st.st_mode) && !(above_base && is_trusted_link(current, st))) {
      return fail(std::string("The download cache must be a real directory, not a link."));
    }
    // Set after the check of the current part, so `base` itself still falls under the strict rule.
    if (!above_base && same_path(current, base)) above_base = true;
    std::filesystem::path parent = current.parent_path();
    if (parent == current) break;  // the root
    current = std::move(parent);
  }
  return {};
}

Expected<void, std::string> create_dir_checked(const std::filesystem::path& path, const std::filesystem::path& base) {
  if (auto checked = check_real_directories(path, base); !checked) return checked;
  std::error_code error;
  // Folders that already exist are no error here, so repeated calls succeed.
  std::filesystem::create_directories(path, error);
  if (error) return fail(fmt::format("Could not create the download cache ({}).", system_error_text(error)));
  return check_real_directories(path, base);
}

}  // namespace qo::native::install
