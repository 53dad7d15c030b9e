// The icon cache of repository products: every product's icon lies verified
// under data / "repositories" / "icons", named by its SHA-256 and extension,
// before the product may enter the catalogue. Missing icons are downloaded by
// up to six workers; the cache is shared by every repository and never pruned.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/expected.h"
#include "core/product_record.h"
#include "native/channels/fetch.h"

namespace qo::native {

inline constexpr std::size_t kMaxIconWorkers = 6;
inline constexpr std::uint64_t kIconLimit = 262'144;

// data / "repositories" / "icons" / lower(sha256) + ".png" or ".svg".
std::filesystem::path repository_icon_path(const std::filesystem::path& data_folder, const core::RepositoryIcon& icon);

// Records each product's icon file, downloading the icons that are missing;
// `offline` forbids downloads, so one missing icon fails the call. The first
// error text that any download reports; icons that did download stay cached.
Expected<void, std::string> cache_repository_icons(const DocumentFetcher& fetch,
                                                   const std::filesystem::path& data_folder,
                                                   std::vector<core::RepositoryProduct>& products, bool offline);

}  // namespace qo::native
