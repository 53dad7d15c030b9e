// The download catalogue "catalog.json" of a download site: which products a
// channel is meant to offer. It is not signed and authorises nothing; channel
// discovery reads it to show products that the signed index does not name
// yet. Both functions here are bodies of discovery's scoped workers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "native/net/http.h"
#include "qo-launcher-feed/channel_address.h"

namespace qo::native {

inline constexpr std::uint64_t kDownloadCatalogLimit = 1'048'576;
inline constexpr std::uint64_t kChannelSignatureLimit = 16'384;
inline constexpr std::size_t kDownloadCatalogReleaseLimit = 8'192;
inline constexpr std::size_t kDownloadCatalogProductLimit = 512;

// The product ids the catalogue beside the channel lists for it, sorted by
// bytes; an empty list when the site has no catalogue (404); or an English
// error text.
Expected<std::vector<std::string>, std::string> read_download_catalog(const HttpAgents& agents,
                                                                      const feed::ChannelEndpoints& channel);

// The same from the catalogue's bytes and the channel's index address, without
// fetching: one pass over the text that keeps no more than the product ids.
Expected<std::vector<std::string>, std::string> parse_download_catalog(std::string_view body,
                                                                       std::string_view index_url);

// True when a string element of a "channels" array equals `channel`.
bool channels_list_contains(std::span<const json::Value> channels, std::string_view channel);

// The channel's name in its index address: the second piece from the end
// when split at "/" ("beta" for ".../channel/beta/index.json"); nothing
// without a "/".
std::optional<std::string> channel_name_of(std::string_view index_url);

// One small document (a detached signature): at most 16,384 bytes, nothing
// for 404, or the fetch's error text.
Expected<std::optional<std::string>, std::string> fetch_url_worker(const HttpAgents& agents, std::string_view url);

}  // namespace qo::native
