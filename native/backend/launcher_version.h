// The version this launcher counts as its own when it weighs an offered
// launcher release: a pretend version for tests and demonstrations, the
// version its own install record gives the running copy, or the build's.
#pragma once

#include <filesystem>
#include <optional>

#include "core/qo_version.h"
#include "native/net/environment.h"

namespace qo::native::backend {

// Counted as the launcher's version in plain mode.
inline constexpr std::string_view kPlainLauncherVersion = "0.4.1";

// The version of the launcher's record in "installed.json" of the per-user
// data folder, only when that record's path and the running program (`APPIMAGE`
// when set, else `program`) are one and the same existing regular file; none
// for anything else, including a version text that does not parse. `program`
// defaults to the running program.
std::optional<core::Version> find_own_install_record(
    const EnvLookup& env = process_environment,
    const std::optional<std::filesystem::path>& program = std::nullopt);

// KESTRUM_LAUNCHER_PRETEND_VERSION when it parses; else "0.4.1" in plain
// mode; else the own record's version; else the build version.
core::Version effective_launcher_version(const EnvLookup& env = process_environment,
                                         const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace qo::native::backend
