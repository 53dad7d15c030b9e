// Small operations that the update check, the channel refresh and the
// release-information fetch share: turning the download channel's answer for
// one product into events, ending a check that could not run or broke off,
// reading the release-information cache, accepting a local mirror address,
// and the random number that spreads the request budget's waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/brand_profile.h"
#include "core/release_feed.h"
#include "native/backend/shared_state.h"

namespace qo::native::backend {

// "feed.json" is read only up to the release-information limit.
inline constexpr std::size_t kReleaseFeedLimit = std::size_t{8} << 20;

// Pushes what the channel says about `product`: the verdict is a refusal with
// `error` when one is given, else the channel's own. An app gets
// `ChannelAnswer` and `ReleaseState`; its entry in `channel_verdicts` becomes
// the offered release, or goes when none is offered. The launcher's own
// entry gets `LauncherUpdateAvailable` (kept as `launcher_offer`) when the
// channel offers a build newer than the launcher's own version that is not
// blocked here and that no self-update note in `data_dir` names from the last
// day; otherwise `LauncherUpdateNotice`, which withdraws any kept offer.
// Then its `ChannelAnswer`. Runs on any thread, the refresh's workers
// included; holds one lock at a time.
void report_channel_answer(BackendShared& shared, const std::filesystem::path& data_dir,
                           const core::ProfileProduct& product, std::optional<std::string_view> error);

// Ends an update check with `message`: a refusal `ReleaseState` for every
// catalogue product, `LauncherUpdateNotice` (the kept offer withdrawn), the
// check-running flag cleared, then `CheckFinished`. The last check time stays.
void fail_update_check(BackendShared& shared, std::string_view message);

// <cache>/"feed.json" converted, or none when it is missing, a link, not a
// regular file, over 8 MiB, not UTF-8 or not a release-information document.
std::optional<core::ReleaseFeed> read_cached_release_feed(const std::filesystem::path& cache);

// True only for "http://" with a host of exactly "127.0.0.1", "localhost" or
// "[::1]" and a port of decimal digits (one leading "+" allowed) up to 65535.
bool is_loopback_mirror_address(std::string_view address);

// A number in [0, 1) from the calling thread's own random keys.
double random_fraction();

// The pair of keys `random_fraction` hashes under.
struct RandomKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};
// The fraction for `keys` as they are, advancing the first key by one.
double random_fraction(RandomKeys& keys);
// SipHash-1-3 of `message` under the two keys.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view message);

}  // namespace qo::native::backend
