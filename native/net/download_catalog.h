// The download catalogue "catalog.json" of a download site: which products a
// channel is meant to offer. It is not signed and authorises nothing; channel
// discovery reads it to show products that the signed index does not name
// yet. Both functions here are bodies of discovery's scoped workers; the
// document's reader is download_catalog_document.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "native/net/download_catalog_document.h"
#include "native/net/http.h"
#include "qo-launcher-feed/channel_address.h"

namespace qo::native {

inline constexpr std::uint64_t kDownloadCatalogLimit = 1'048'576;
inline constexpr std::uint64_t kChannelSignatureLimit = 16'384;

// The product ids the catalogue beside the channel lists for it, sorted by
// bytes; an empty list when the site has no catalogue (404); or an English
// error text.
Expected<std::vector<std::string>, std::string> read_download_catalog(const HttpAgents& agents,
                                                                      const feed::ChannelEndpoints& channel);

// One small document (a detached signature): at most 16,384 bytes, nothing
// for 404, or the fetch's error text.
Expected<std::optional<std::string>, std::string> fetch_url_worker(const HttpAgents& agents, std::string_view url);

}  // namespace qo::native
