/*
 * Tests expiry before future dating, and returns a trust byte below Signed as the failure before
 * looking at either time.
 */
#include "qo-launcher-feed/index_times.h"

#include "base/saturating.h"
#include "qo-launcher-feed/signature_trust.h"

namespace qo::feed {

std::optional<FeedError> index_time_failure(std::int64_t created, std::int64_t expires, std::int64_t now) {
  if (now >= expires) return FeedError::Expired;
  // The saturating sum cannot overflow near the integer limit. At now 1000, created 1300 passes
  // and 1301 fails.
  if (created > sat_add(now, kClockTolerance)) return FeedError::FutureDated;
  return std::nullopt;
}

std::optional<FeedError> index_failure(std::uint8_t trust, std::int64_t created, std::int64_t expires,
                                       std::int64_t now) {
  if (trust < trust_byte(SignatureTrust::Signed)) return static_cast<FeedError>(trust);
  return index_time_failure(created, expires, now);
}

}  // namespace qo::feed
