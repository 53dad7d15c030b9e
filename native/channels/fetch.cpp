/*
 * Binds both calls of a `DocumentFetcher` to the same HTTP agents, which the lambdas hold by
 * reference and never copy.
 */
#include "native/channels/fetch.h"

#include "native/net/download_catalog.h"

namespace qo::native {

DocumentFetcher agents_fetcher(const HttpAgents& agents) {
  return {[&agents](std::string_view url, std::uint64_t limit) { return get_bytes_limited(agents, url, limit); },
          [&agents](const feed::ChannelEndpoints& channel) { return read_download_catalog(agents, channel); }};
}

}  // namespace qo::native
