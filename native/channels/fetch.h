// What the channel and repository code fetches with. The program binds it to
// its HTTP agents once; tests hand in a stand-in to count requests or to make
// a worker fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "native/net/http.h"
#include "qo-launcher-feed/channel_address.h"

namespace qo::native {

// The body, nothing for a 404 answer, or an English error text naming the host.
using FetchResult = Expected<std::optional<std::string>, std::string>;
using CatalogResult = Expected<std::vector<std::string>, std::string>;

struct DocumentFetcher {
  // One bounded GET with the documents agent.
  std::function<FetchResult(std::string_view url, std::uint64_t limit)> get;
  // The download catalogue of a channel's site: the sorted product ids it
  // lists for the channel, or an error text.
  std::function<CatalogResult(const feed::ChannelEndpoints& channel)> catalog;
};

// The fetcher over `agents`, which must outlive it.
DocumentFetcher agents_fetcher(const HttpAgents& agents);

}  // namespace qo::native
