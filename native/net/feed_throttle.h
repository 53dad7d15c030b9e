// The request budget of the release-information service: how long to wait
// before the next request, and jittered exponential back-off after failures
// and "slow down" answers. The earliest next time and the two counters
// outlive the process in "feed-throttle.json", shared by both programs.
//
// The caller holds the budget's lock around every operation here and releases
// it while it sleeps or a request is in flight; nothing here sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>

namespace qo::native {

struct ApiBackoff {
  // Times of the requests of the last 60 s, oldest first.
  std::deque<std::int64_t> recent;
  // Where the budget is saved; without a path nothing is saved.
  std::optional<std::filesystem::path> path;
  std::int64_t not_before = 0;  // no request before this time; 0 for none
  std::uint32_t failures = 0;   // failed requests in a row
  std::uint32_t throttles = 0;  // rate-limited answers in a row
  std::uint32_t request_count = 0;
  // Set by the first success or rate-limited answer of the run, or the 10th
  // noted request; until then short bursts are allowed.
  bool settled = false;
};

struct ApiOutcome {
  enum class Kind : std::uint8_t { Success, Failed, Throttled };
  Kind kind = Kind::Success;
  std::optional<std::int64_t> retry_after;  // seconds, as the answer said

  static ApiOutcome success() { return {Kind::Success, std::nullopt}; }
  static ApiOutcome failed(std::optional<std::int64_t> retry_after) { return {Kind::Failed, retry_after}; }
  static ApiOutcome throttled(std::optional<std::int64_t> retry_after) { return {Kind::Throttled, retry_after}; }
};

// Reads the file; anything wrong with it gives zeros, and a `not_before` more
// than 12 hours after `now` (a wrong clock) is dropped. Never fails.
ApiBackoff load_api_backoff(const std::filesystem::path& path, std::int64_t now);

// Seconds to wait before the next request, never negative. Changes nothing.
std::int64_t api_backoff_wait(const ApiBackoff& budget, std::int64_t now);

// Notes a request sent at `now`.
void record_api_request(ApiBackoff& budget, std::int64_t now);

// Applies a request's outcome and writes the file when a stored value
// changed. `fraction`, in [0, 1), spreads the back-off of many launchers. A
// failed write is logged; the budget keeps its new values.
void save_api_backoff(ApiBackoff& budget, const ApiOutcome& outcome, std::int64_t now, double fraction);

}  // namespace qo::native
