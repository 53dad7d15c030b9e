// The download-channel refresh: the release manifests of every verified
// channel entry for this computer are fetched by up to six workers and
// checked against their index entries; each product's entries are replaced by
// what its manifests authorise (or removed, with a refusal, when one fails),
// and each product is answered as soon as its manifests are settled.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "native/net/http.h"
#include "native/channels/fetch.h"
#include "native/channels/state.h"

namespace qo::native {

inline constexpr std::size_t kMaxManifestWorkers = 6;

// The backend's channel answer for one product, bound to its event sink and
// to the discovery outcome of the update check.
using ChannelAnswerReporter = std::function<void(const core::ProfileProduct& product)>;

struct RefreshRequest {
  // The products the update check answers for: the launcher's own entry first.
  std::span<const core::ProfileProduct> products;
  // Ids already answered in this check; an id is added when it is answered.
  // A reference, so a request can never be made without the set.
  ProductIds& answered;
  ChannelAnswerReporter report;
};

// What a manifest worker found for one entry (identified by its `url`).
struct ManifestAnswer {
  std::string url;
  std::variant<std::vector<feed::ChannelEntry>, std::string> outcome;  // derived entries, or the failure text
};

// Runs one refresh on the channels of the last discovery. The fault text ("a
// scoped thread panicked", "failed to spawn thread") when a worker failed by a
// programming fault; the groups settled before it are applied and answered.
Expected<void, std::string> refresh_download_channels(const HttpAgents& agents, RefreshRequest& request);
Expected<void, std::string> refresh_download_channels(const DocumentFetcher& fetch, RefreshRequest& request);

// Runs `hook` with the product id inside each group's checked section, after
// its generation was found current and before its changes are applied
// (tests); an empty hook removes it.
void set_group_settle_hook(std::function<void(std::string_view product_id)> hook);

// Applies one settled group (one product in one channel) to the stores; false,
// changing nothing, when a newer discovery has replaced the channels.
bool collect_channel_results(std::uint64_t generation, const ChannelState& channel, std::string_view product_id,
                             std::span<const feed::FeedPlatform> platforms, std::vector<ManifestAnswer> answers);

}  // namespace qo::native
