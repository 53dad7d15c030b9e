// The launcher's own folders: the per-user data and cache folders that both
// programs share, the portable folders beside the program, and the private
// temporary folder used when the user has neither. Both programs resolve them
// the same way, so they always agree on every path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.h"
#include "native/install/dirs.h"
#include "native/net/environment.h"

namespace qo::native::backend {

using install::LauncherDirs;

// The running program's file as the system reports it for the process (the
// target of /proc/self/exe, links resolved), or none when it cannot be read.
std::optional<std::filesystem::path> running_program_path();

// The folder "QoLauncherData" beside `program` when a regular file
// "portable.txt" lies there (a link to one counts); none otherwise, also when
// looking fails. The file's content is never read.
std::optional<std::filesystem::path> portable_data_dir(
    const std::optional<std::filesystem::path>& program = running_program_path());

// In portable mode P/data and P/cache of the portable folder P; otherwise
// <XDG data>/qolauncher and <XDG cache>/qolauncher. Fails with "no per-user
// data folder on this system" or "no per-user cache folder on this system".
// Nothing is created or checked on disk; `keep_installers` is false.
Expected<LauncherDirs, std::string> launcher_dirs(
    const EnvLookup& env = process_environment,
    const std::optional<std::filesystem::path>& program = running_program_path());

// The temporary folder: TMPDIR when it is set (to any value), else "/tmp".
std::filesystem::path temporary_folder(const EnvLookup& env = process_environment);

// The folder that holds "data" and "cache" when the user has no folders of
// their own: <temp>/qolauncher. Anyone may create names in the temporary
// folder, so it is made 0700 and used only when it is a real folder of this
// user (its mode then tightened to 0700); otherwise <temp>/qolauncher-<uid>
// under the same rule, and when that is taken too a fresh private folder
// <temp>/qolauncher-<uid>-XXXXXX for this run. Fails only when none can be made.
Expected<std::filesystem::path, std::string> temporary_launcher_root(const EnvLookup& env = process_environment);

// `launcher_dirs`, or when it fails the error-level record "{}; keeping files
// in the temporary folder" and <root>/data and <root>/cache of
// `temporary_launcher_root`, whose failure is the only one returned.
Expected<LauncherDirs, std::string> launcher_dirs_or_temporary(
    const EnvLookup& env = process_environment,
    const std::optional<std::filesystem::path>& program = running_program_path());

}  // namespace qo::native::backend
