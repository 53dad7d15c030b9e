/*
 * Settles which version the running launcher counts as its own, trying sources in a fixed order
 * and taking the first that answers. A pretend version from the environment comes first. Outside a
 * publishable brand a fixed version follows and the install records are not read. Otherwise the
 * launcher's install record counts if it names the very file that is running, and the build
 * version is the last resort.
 */
#include "native/backend/launcher_version.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "base/utf8.h"
#include "core/catalog.h"
#include "native/backend/launcher_dirs.h"
#include "native/install/records.h"

namespace qo::native::backend {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPretendVersionVariable = "KESTRUM_LAUNCHER_PRETEND_VERSION";

core::Version fixed_version(std::string_view text) {
  // Both texts are this build's own constants and always parse.
  return core::parse_version(text).value_or(core::Version{});
}

// Both paths are resolved through links before comparing, so two spellings of one file match. A
// recorded path that is gone, is a folder or cannot be resolved gives false.
bool same_regular_file(const fs::path& recorded, const fs::path& running) {
  struct stat info {};
  if (::stat(recorded.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::error_code error;
  const fs::path a = fs::canonical(recorded, error);
  if (error) return false;
  const fs::path b = fs::canonical(running, error);
  return !error && a == b;
}

}  // namespace

std::optional<core::Version> find_own_install_record(const EnvLookup& env,
                                                     const std::optional<fs::path>& program) {
  const std::optional<fs::path> own_program = program ? program : running_program_path();
  std::optional<fs::path> running = own_program;
  // An AppImage's program runs from inside its mount, while the record names the AppImage file, so
  // APPIMAGE replaces the path for the comparison. The folders are still looked up with
  // own_program.
  if (auto appimage = env("APPIMAGE")) running = fs::path(*appimage);
  if (!running) return std::nullopt;

  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  if (launcher == nullptr) return std::nullopt;
  const auto dirs = launcher_dirs(env, own_program);
  if (!dirs) return std::nullopt;
  const install::Manifest records = install::load_install_manifest(dirs->data / "installed.json");
  const auto record = records.find(std::string(launcher->id));
  if (record == records.end() || !same_regular_file(record->second.path, *running)) return std::nullopt;
  return core::parse_version(record->second.version);
}

core::Version effective_launcher_version(const EnvLookup& env, const std::optional<fs::path>& program) {
  if (auto pretend = env(kPretendVersionVariable); pretend && is_valid_utf8(*pretend)) {
    if (auto version = core::parse_version(*pretend)) return *version;
  }
  if (!core::active_brand_profile().publishable) return fixed_version(kPlainLauncherVersion);
  if (auto own = find_own_install_record(env, program)) return *own;
  return fixed_version(core::LAUNCHER_BUILD_VERSION);
}

}  // namespace qo::native::backend
