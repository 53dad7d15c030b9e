// The per-product answers of the channel layer: what the signed channel
// offers for a product now, which asset this computer would install, whether
// the offered build is blocked here, and the checks before and after a
// download. Everything is computed from the channel stores, the repository
// settings and, for the vault product without a channel, its own installer
// catalogue. Nothing here fails as a whole: every problem is a verdict, a
// blocked check, a none or a refusal text.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/brand_profile.h"
#include "core/install_types.h"
#include "native/channels/state.h"

namespace qo::native {

// What the channel offers for the product now.
ChannelVerdict authorize_product(const core::ProfileProduct& product);

// The asset this computer would install for the product with `preference`,
// only when `release` (the product's current offer) lists it.
std::optional<OfferedAsset> resolve_channel_offer(std::string_view product_id, const core::Release& release,
                                                  std::span<const core::PackageKind> preference);

// The vault's Windows installer runs beside an open copy; every other
// update waits until the app is closed.
bool is_vault_windows_installer(std::string_view product_id, std::string_view asset_name);
// Whether an open copy of the product holds back the update `release` offers.
bool offer_waits_for_close(std::string_view product_id, const core::Release& release);

// Whether the offered build is blocked on this computer, and why.
BuildCheck resolve_product_release(std::string_view product_id);

// Before a download into `install_folder`: nothing when `asset` may be
// installed, else the refusal text.
std::optional<std::string> select_install_artifact(const core::Asset& asset,
                                                   const std::filesystem::path& install_folder);

// After a download: nothing when `file` is exactly the authorised `asset`.
std::optional<std::string> check_install_authorization(const core::Asset& asset, const std::filesystem::path& file);

}  // namespace qo::native
