// Channel discovery, the first network step of an update check: the product
// catalogue becomes a table of download channels, each channel's signed index
// is fetched and verified together with its site's download catalogue, and
// the verified channels, the products whose manifests are pending and the
// per-product refusals are published in one go. Discovery never fails as a
// whole: a failing channel refuses its own products and the rest goes on.
#pragma once

#include <string_view>
#include <vector>

#include "core/product_record.h"
#include "native/net/http.h"
#include "native/channels/fetch.h"

namespace qo::native {

// Runs one discovery and returns the products it met that the catalogue did
// not know yet (index products, then catalogue-only ones, per channel).
std::vector<core::RepositoryProduct> discover_channels(const HttpAgents& agents);
std::vector<core::RepositoryProduct> discover_channels(const DocumentFetcher& fetch);

// The catalogue entry of a product first met through the channel at
// `index_url`: a copy of `templ` (icon, repository) with the channel's links.
// Only a template of the maker's repository gives the maker's name, app id
// and page; any other leaves the plain id as name, no app id and no page.
core::RepositoryProduct product_links(std::string_view id, const core::RepositoryProduct& templ,
                                      std::string_view index_url);

}  // namespace qo::native
