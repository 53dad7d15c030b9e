/*
 * Fetches a channel's catalogue and small detached documents through the size-limited reader, then
 * hands the catalogue text to the parser; failures come back as text.
 */
#include "native/net/download_catalog.h"

#include "qo-launcher-feed/feed_error.h"

namespace qo::native {

Expected<std::vector<std::string>, std::string> read_download_catalog(const HttpAgents& agents,
                                                                      const feed::ChannelEndpoints& channel) {
  const auto address = feed::join_channel_url(channel.base_url, "catalog.json");
  if (!address) return fail(feed::fmt_feed_error(address.error()));
  auto body = get_bytes_limited(agents, *address, kDownloadCatalogLimit);
  if (!body) return fail(std::move(body.error()));
  // A 404 arrives as an empty optional and means no products, which callers can tell from a failed
  // fetch.
  if (!*body) return std::vector<std::string>{};
  return parse_download_catalog(**body, channel.index_url);
}

Expected<std::optional<std::string>, std::string> fetch_url_worker(const HttpAgents& agents, std::string_view url) {
  return get_bytes_limited(agents, url, kChannelSignatureLimit);
}

}  // namespace qo::native
