// The folder installers are downloaded into, <cache>/"downloads": listing the
// files it keeps and adding up their sizes, for the cache's inspect, open and
// clear actions. The checked creation of the folder is
// `install::create_dir_checked`. Nothing here locks, logs or keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/expected.h"

namespace qo::native::backend {

// One regular file directly inside the folder.
struct CacheFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  friend bool operator==(const CacheFile&, const CacheFile&) = default;
};

// In the order the system lists the folder.
using CacheListing = std::vector<CacheFile>;

// The regular files directly inside `folder`, each looked at without following
// links; folders, links and devices are left out and nothing is entered. A
// folder that does not exist is an empty listing. `folder` and the existing
// parts of its path are first held to `install::check_real_directories` with
// `base`, the launcher folder that holds it, and its refusal is returned.
// Other failures: "Could not read the download cache ({})." when the folder
// cannot be opened, "Could not inspect a cache file ({})." when an entry
// cannot be read or looked at.
Expected<CacheListing, std::string> list_cache_files(const std::filesystem::path& folder,
                                                     const std::filesystem::path& base);

// Deletes, in order, each listed file that is still a regular file when looked
// at again without following links; one that became anything else is left
// alone. The first failure ends it: "Could not inspect a cache file ({})." or
// "Could not clear a cache file ({}).".
Expected<void, std::string> delete_cache_files(const CacheListing& listing);

// The sum of the listed sizes, clamped at the largest 64-bit value.
std::uint64_t cache_listing_total(const CacheListing& listing);

}  // namespace qo::native::backend
