// One checked release entry of a channel index: what manifests, release
// candidates and downloads work from. Entries made by the index loader have
// passed `validate_channel_entry` (channel_index.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "qo-launcher-feed/feed_platform.h"
#include "qo-launcher-feed/requirements.h"

namespace qo::feed {

struct ChannelEntry {
  std::string product;           // the id of the product that holds the entry
  FeedPlatform platform = FeedPlatform::WindowsX64;
  std::string upstream_version;  // major.minor.patch
  std::uint32_t revision = 0;    // 1 to 99
  std::string machine_version;   // major.minor.(patch * 100 + revision)
  std::string url;               // relative path under the channel's base address
  std::string artifact_sha256;   // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;        // artifact bytes, never 0
  std::optional<std::string> sha256;        // digest of the release manifest, lower case
  std::optional<std::string> manifest_url;  // address of the release manifest
  std::map<std::string, std::string> release_notes;  // language key -> relative path
  std::optional<Requirements> requirements;
  std::optional<std::string> min_os;
  std::optional<std::int64_t> published;  // Unix seconds

  friend bool operator==(const ChannelEntry&, const ChannelEntry&) = default;
};

}  // namespace qo::feed
