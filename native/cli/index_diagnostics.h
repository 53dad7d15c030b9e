// The two diagnostics of a channel index file, loaded the way the launcher
// loads a channel (the built-in key, the channel clock): `inspect-index`
// shows its verdict and every entry, `fit-index` which of one product's
// entries this computer would take and how well it fits. Both return their
// indented JSON text or an error text; a feed error is given as
// "{English} / {Arabic}".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qo::cli {

inline constexpr std::string_view kLocalManifestUnavailableText = "Local platform manifest unavailable";

// The verdict ("trust"), "created", "expires", the entries and the skipped
// entries. An index that is not trusted is shown too, with its refusal.
Expected<std::string, std::string> run_inspect_index(std::string_view index_bytes,
                                                     std::optional<std::string_view> signature_bytes,
                                                     bool allow_unsigned);

// Loads the index without a signature (so only an admitted unsigned test
// index passes), proves each release manifest of `product_id` against its copy
// under `manifest_root`, and reports choice, fit, machine, product,
// requirements and trust, keys in byte order at every level. A manifest is
// opened beneath the root and no link is followed on the way.
Expected<std::string, std::string> run_fit_index(std::string_view index_bytes, std::string_view product_id,
                                                 const std::filesystem::path& manifest_root, bool allow_unsigned);

}  // namespace qo::cli
