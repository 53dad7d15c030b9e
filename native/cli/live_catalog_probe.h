// The `qovault-live` diagnostic: the vault product's signed installer index
// and catalogue fetched and verified exactly as the launcher does it, and
// what they say for one platform, as indented JSON.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/net/http.h"

namespace qo::cli {

inline constexpr std::string_view kNoVaultReleaseText = "No QoVault release for this platform";

// The two documents' addresses (empty when the built-in catalogue has no
// vault source) and the options the agents are built with.
struct LiveCatalogSource {
  std::string index_url;
  std::string catalog_url;
  native::HttpAgentOptions agents;
};

// The addresses of the vault product's source in the built-in catalogue, with
// the standard agents.
LiveCatalogSource builtin_live_catalog_source();

// The report for `platform` ("windows-x64", "linux-arm64", ...): created,
// expires, trust, signed_version, installer and installer_authenticated. The
// text of the failing step otherwise: the agents, the fetch or verification,
// "No QoVault release for this platform".
Expected<std::string, std::string> run_live_catalog_probe(
    std::string_view platform, const LiveCatalogSource& source = builtin_live_catalog_source());

}  // namespace qo::cli
