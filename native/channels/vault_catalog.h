// The vault product's own signed installer catalogue: fetched and verified
// for this computer's platform during discovery, kept process-wide, and the
// verdicts and install-time checks answered from it when the vault product
// has no download channel of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/brand_profile.h"
#include "core/install_types.h"
#include "native/channels/fetch.h"
#include "native/channels/state.h"
#include "qo-launcher-feed/vault_catalog.h"
#include "qorvel-machine/profile.h"

namespace qo::native {

// The verified catalogue for this computer.
struct InstallerCatalogState {
  std::optional<feed::InstallerCatalogEntry> entry;  // none: no installer for this platform
  std::string signed_update_version;                 // the signed index's version for the platform
  std::int64_t created = 0;
  std::int64_t expires = 0;
  feed::SignatureTrust trust = feed::SignatureTrust::MissingSignature;
  bool catalog_signed = false;  // the catalogue came with a signature, which verified
};

// "linux-x64" and so on for this computer's system and processor; none for
// any other system or an x86 or unknown processor.
std::optional<std::string> vault_platform_key(const machine::Profile& profile);

// Empties the slot, then fetches and verifies the catalogue for this computer
// and keeps it; the error text when that fails (the slot stays empty).
std::optional<std::string> build_platform_key(const DocumentFetcher& fetch, std::string_view index_url,
                                              std::string_view catalog_url);

// Fetches the index, both signatures and the catalogue, one after another,
// and verifies them for `platform_key`. Nothing when the signed index lists
// no release for the platform.
Expected<std::optional<InstallerCatalogState>, std::string> fetch_installer_catalog(const DocumentFetcher& fetch,
                                                                                    std::string_view index_url,
                                                                                    std::string_view catalog_url,
                                                                                    std::string_view platform_key);

void forget_vault_installer_catalog();
std::optional<InstallerCatalogState> vault_catalog_snapshot();

// The installer of `state` as an asset; none without an entry or when its
// file name is not a plain single name.
std::optional<core::Asset> vault_asset(const InstallerCatalogState& state);
// "tar.gz" and "AppImage" (or "appimage") only.
std::optional<core::PackageKind> vault_kind_from_text(std::string_view kind);

bool is_vault_asset(const core::Asset& asset);
ChannelVerdict authorize_vault(const core::ProfileProduct& product);
std::optional<OfferedAsset> resolve_vault_offer(const core::Release& release);
BuildCheck vault_build_check();
std::optional<std::string> select_vault_artifact(const core::Asset& asset, const std::filesystem::path& install_folder);
std::optional<std::string> check_vault_download(const core::Asset& asset, const std::filesystem::path& file);

}  // namespace qo::native
