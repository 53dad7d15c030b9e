// How the running launcher replaces itself: whether this copy may (an
// AppImage or a per-user tarball install; never one the package manager owns),
// putting a new AppImage in over the running one, recording the new install,
// and a restart that waits for this process to end before the new program
// starts.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/install/records.h"
#include "native/net/environment.h"

namespace qo::native::backend {

// Set by `probe_self_update_support` when dpkg or rpm owns this copy.
extern std::atomic<bool> package_managed_copy;

// Polls the old process every 0.1 s, at most 600 times, then runs the new
// program whether the old one ended or not.
inline constexpr std::string_view kRestartScript =
    "pid=$1; shift; i=0; while kill -0 \"$pid\" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
    "exec \"$@\"";

// The layout this copy replaces itself as, or none; sets
// `package_managed_copy`. `program` defaults to the running program.
std::optional<install::InstalledLayout> probe_self_update_support(
    const EnvLookup& env = process_environment,
    const std::optional<std::filesystem::path>& program = std::nullopt);

// Stores `record` under `launcher_id` in <data>/"installed.json".
Expected<void, std::string> record_launcher_install(std::string_view launcher_id, const install::Record& record,
                                                    const std::filesystem::path& data);

// For tests: called once the staged copy is complete and synced, before the
// rename; false abandons the replacement as a crash at that moment would.
using BeforeReplace = std::function<bool(const std::filesystem::path& staged)>;

// Copies `downloaded` to "." + name + ".update" beside `running` (a file it
// creates afresh, never through a link left at that name), makes it 0755,
// syncs it and renames it over `running` in one step, so a crash leaves
// either the old or the whole new AppImage.
Expected<void, std::string> replace_running_appimage(const std::filesystem::path& downloaded,
                                                     const std::filesystem::path& running,
                                                     const BeforeReplace& before_replace = {});

// Starts the restart script detached, without the AppImage variables and the
// pretend version, to run `program` once process `pid` has ended.
Expected<void, std::string> schedule_restart(pid_t pid, const std::filesystem::path& program);

// The one package kind an update of this layout may come as.
core::PackageKind expected_package_kind(const install::InstalledLayout& layout);

std::filesystem::path installed_layout_path(const install::InstalledLayout& layout);

// The launcher beside the command-line companion, when `program` is the
// companion and the launcher lies beside it; else `program`.
std::filesystem::path companion_sibling_program(const std::filesystem::path& program);

}  // namespace qo::native::backend
