// The time rules every signed index and document shares: expiry, and a
// creation time at most a few minutes ahead of this computer's clock.
#pragma once

#include <cstdint>
#include <optional>

#include "qo-launcher-feed/feed_error.h"

namespace qo::feed {

// How far `created` may lie ahead of the clock, in seconds.
inline constexpr std::int64_t kClockTolerance = 300;

// Why a document dated `created` to `expires` is not current at `now`:
// `Expired` once `now` reaches `expires`, else `FutureDated` when `created`
// lies more than `kClockTolerance` ahead of `now`; nothing when current.
std::optional<FeedError> index_time_failure(std::int64_t created, std::int64_t expires, std::int64_t now);

// The same for a loaded index whose `trust` (a `SignatureTrust` byte) is
// below 4: that trust is the failure, whatever the times.
std::optional<FeedError> index_failure(std::uint8_t trust, std::int64_t created, std::int64_t expires,
                                       std::int64_t now);

}  // namespace qo::feed
