// The download catalogue "catalog.json" of a download site as a document:
// which products it lists for a channel. The reading is pure, with nothing of
// the network in it, so that the fuzzer can build it from its sources alone;
// the fetch is download_catalog.h's.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/json.h"

namespace qo::native {

inline constexpr std::size_t kDownloadCatalogReleaseLimit = 8'192;
inline constexpr std::size_t kDownloadCatalogProductLimit = 512;

// The product ids that the catalogue `body` lists for the channel of
// `index_url`, sorted by bytes, each once; or an English error text. One pass
// over the text that keeps no more than the product ids.
Expected<std::vector<std::string>, std::string> parse_download_catalog(std::string_view body,
                                                                       std::string_view index_url);

// True when a string element of a "channels" array equals `channel`.
bool channels_list_contains(std::span<const json::Value> channels, std::string_view channel);

// The channel's name in its index address: the second piece from the end
// when split at "/" ("beta" for ".../channel/beta/index.json"); nothing
// without a "/".
std::optional<std::string> channel_name_of(std::string_view index_url);

}  // namespace qo::native
