// The companion's answers that need no backend: its usage and version lines,
// and the diagnostics of this computer (`machine`), of a channel index file
// (`inspect-index`, `fit-index`) and of the vault product's live installer
// catalogue (`qovault-live`). Each prints its result itself; a failure is an
// error text, which the entry classifies into an exit code, and then nothing
// has been printed.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/cli/live_catalog_probe.h"

namespace qo::cli {

inline constexpr std::string_view kFitIndexUsageText =
    "Usage: qolauncher-cli fit-index INDEX PRODUCT MANIFEST_ROOT [--allow-unsigned]";
inline constexpr std::string_view kInspectIndexUsageText =
    "Usage: qolauncher-cli inspect-index INDEX [SIGNATURE] [--allow-unsigned]";
inline constexpr std::string_view kProductIdRequiredText = "Product id required";
inline constexpr std::string_view kManifestRootRequiredText = "Local manifest root required";
inline constexpr std::string_view kNotRegularFileText = "Not a regular file";
inline constexpr std::string_view kMachineReportNotUtf8Text = "The machine report holds text that is not valid UTF-8";
// The platform `qovault-live` probes when none is given.
inline constexpr std::string_view kDefaultLivePlatform = "windows-x64";

struct DiagnosticOptions {
  std::FILE* out = stdout;
  // Where `qovault-live` fetches from; none: the vault product's built-in source.
  std::optional<LiveCatalogSource> live_source;
};

// Runs the diagnostic that the first of `arguments` names (no arguments: the
// usage text) and prints its output with a line feed on `options.out`.
// `allow_unsigned` is the unsigned-channel flag after the entry's gate; only
// the two index diagnostics use it. Output that cannot be written is an error
// text too.
Expected<void, std::string> run_diagnostic(std::span<const std::string> arguments, bool allow_unsigned,
                                           const DiagnosticOptions& options = {});

// This computer's description (`cached_system_profile`) as the indented
// machine report, without a final line feed.
Expected<std::string, std::string> write_machine_diagnostic();

}  // namespace qo::cli
