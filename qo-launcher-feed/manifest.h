// Release manifests: the list of every file of one release of one product on
// one platform, which a channel entry names by address and SHA-256. A
// manifest is proved against its entry (digest before anything is parsed,
// then identity and requirements) and each file becomes an entry of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "qo-launcher-feed/channel_entry.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/feed_platform.h"
#include "qo-launcher-feed/read_error.h"
#include "qo-launcher-feed/requirements.h"

namespace qo::feed {

inline constexpr std::size_t kMaxManifestBytes = 1'048'576;
inline constexpr std::uint32_t kManifestSchema = 1;

// One file: 4 members in this (array-form) order.
struct ManifestFile {
  std::string name;    // must be the text after the last "/" of url
  std::string url;     // relative path under the channel's base
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t size = 0;

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

// The document: 9 members in this (array-form) order; the array form may
// leave out the last one.
struct PlatformManifest {
  std::uint32_t schema = 0;
  std::string product;
  FeedPlatform platform = FeedPlatform::WindowsX64;
  std::string version;
  std::string upstream_version;
  std::uint32_t revision = 0;
  std::string machine_version;
  std::vector<ManifestFile> files;
  std::optional<Requirements> requirements;  // absent or null: none
};

// Reads a manifest document; a known key given twice is refused.
Expected<PlatformManifest, ReadError> read_platform_manifest(std::string_view text);

// The entries of the manifest `body` of `entry`, one per file in order: each
// a copy of `entry` with the file's url, lower-cased digest and size. Errors:
// 4 too large, 11 digest, 5 unreadable, 9 not this entry's manifest (or the
// entry's own artifact missing), 7 or 8 from the file's entry check.
Expected<std::vector<ChannelEntry>, FeedError> load_platform_manifest(const ChannelEntry& entry,
                                                                      std::string_view body);

}  // namespace qo::feed
