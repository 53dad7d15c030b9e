/*
 * Works out how long to wait before the next API request and adapts that wait to each outcome. A
 * budget is loaded, asked for its wait, told of the request when it is sent, and given the
 * outcome, which also saves it. Two limits combine: a sliding 60-second window of request times,
 * held in memory only, and a stored earliest time that grows with failures and throttles. Until
 * the budget is settled, up to ten requests fit in a window; afterwards one does.
 */
#include "native/net/feed_throttle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/json.h"
#include "base/log.h"
#include "base/saturating.h"
#include "base/stored_file.h"
#include "native/net/log_targets.h"
#include "native/net/replace_file.h"

namespace qo::native {
namespace {

constexpr std::string_view kLogTarget = kFeedThrottleLogTarget;
constexpr std::size_t kFileLimit = 65'536;
constexpr std::int64_t kWindow = 60;
constexpr std::int64_t kWrongClock = 43'200;
constexpr std::int64_t kLongestRetryAfter = 86'400;
constexpr std::uint32_t kBurstRequests = 10;

struct Stored {
  std::int64_t not_before = 0;
  std::uint32_t failures = 0;
  std::uint32_t throttles = 0;
};

// An absent field keeps its zero, but one field of the wrong type or range rejects the whole
// record, so values from a damaged file are never mixed with defaults.
std::optional<Stored> parse_stored(std::string_view text) {
  const auto value = json::parse_json(text);
  if (!value) return std::nullopt;
  static constexpr std::array<std::string_view, 3> kFields{"not_before", "failures", "throttles"};
  const auto record = json::read_record(*value, kFields, json::Origin::Text);
  if (!record) return std::nullopt;
  Stored s;
  if (const auto* v = (*record)[0]) {
    const auto n = v->get_int();
    if (!n) return std::nullopt;
    s.not_before = *n;
  }
  for (std::size_t i = 1; i < 3; ++i) {
    if (const auto* v = (*record)[i]) {
      const auto n = v->get_uint(UINT32_MAX);
      if (!n) return std::nullopt;
      (i == 1 ? s.failures : s.throttles) = static_cast<std::uint32_t>(*n);
    }
  }
  return s;
}

std::string encode(const ApiBackoff& b) {
  json::Writer w;
  w.begin_object();
  w.key("not_before").value(b.not_before);
  w.key("failures").value(static_cast<std::uint64_t>(b.failures));
  w.key("throttles").value(static_cast<std::uint64_t>(b.throttles));
  w.end_object();
  return w.take();
}

// Stops at the maximum, since wrapping to zero would make a long run of failures look like none.
std::uint32_t add_one(std::uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

// round(factor × base), halves away from zero, saturating.
std::int64_t scaled(double factor, std::int64_t base) {
  const double r = std::round(factor * static_cast<double>(base));
  // Converting a double outside the integer's range is undefined, so values near the 64-bit limits
  // are caught before the cast.
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

// min(unit × 2^min(n − 1, 16), cap) for n ≥ 1.
std::int64_t doubling(std::int64_t unit, std::uint32_t n, std::int64_t cap) {
  // With a unit of 120 and a cap of 3,600, n = 3 gives 480 and n = 6 gives 3,840, cut to 3,600.
  // Zero must not be passed: n - 1 would wrap and select the largest shift.
  const std::uint32_t shift = std::min<std::uint32_t>(n - 1, 16);
  return std::min(unit << shift, cap);
}

bool usable_retry_after(const std::optional<std::int64_t>& r) { return r && *r >= 0 && *r <= kLongestRetryAfter; }

}  // namespace

ApiBackoff load_api_backoff(const std::filesystem::path& path, std::int64_t now) {
  ApiBackoff b;
  b.path = path;
  if (const auto text = files::read_file_limited(path, kFileLimit)) {
    if (const auto stored = parse_stored(*text)) {
      b.not_before = stored->not_before > sat_add(now, kWrongClock) ? 0 : stored->not_before;
      b.failures = stored->failures;
      b.throttles = stored->throttles;
    }
  }
  return b;
}

std::int64_t api_backoff_wait(const ApiBackoff& budget, std::int64_t now) {
  std::vector<std::int64_t> recent;
  for (const std::int64_t t : budget.recent) {
    // A time later than `now` gives a negative difference and still counts as recent.
    if (sat_sub(now, t) < kWindow) recent.push_back(t);
  }
  if (recent.empty()) return std::max<std::int64_t>(sat_sub(budget.not_before, now), 0);
  const std::size_t limit = budget.settled ? 1 : kBurstRequests;
  std::int64_t earliest = budget.not_before;
  const std::size_t n = recent.size();
  // The window has room again once the oldest of the last `limit` requests is 60 s old. A settled
  // budget with its last request at 100 therefore waits until 160.
  if (n >= limit) earliest = std::max(earliest, sat_add(recent[n - limit], kWindow));
  if (!budget.settled) {
    static constexpr std::array<std::int64_t, 6> kSpacing{1, 2, 4, 8, 16, 32};
    // Before settling, requests are also spaced by the failures in a row: 1 s after none, 8 s
    // after three, 32 s from five on.
    earliest = std::max(earliest, sat_add(recent[n - 1], kSpacing[std::min<std::uint32_t>(budget.failures, 5)]));
  }
  return std::max<std::int64_t>(sat_sub(earliest, now), 0);
}

void record_api_request(ApiBackoff& budget, std::int64_t now) {
  budget.recent.push_back(now);
  while (!budget.recent.empty() && sat_sub(now, budget.recent.front()) >= kWindow) budget.recent.pop_front();
  if (!budget.settled) {
    budget.request_count = add_one(budget.request_count);
    if (budget.request_count >= kBurstRequests) budget.settled = true;
  }
}

void save_api_backoff(ApiBackoff& budget, const ApiOutcome& outcome, std::int64_t now, double fraction) {
  const std::int64_t old_not_before = budget.not_before;
  const std::uint32_t old_failures = budget.failures, old_throttles = budget.throttles;
  switch (outcome.kind) {
    case ApiOutcome::Kind::Success:
      budget.not_before = 0;
      budget.failures = 0;
      budget.throttles = 0;
      budget.settled = true;
      break;
    case ApiOutcome::Kind::Failed: {
      budget.failures = add_one(budget.failures);
      budget.throttles = 0;
      // An unsettled budget gets no delay of its own after a failure, only a usable Retry-After;
      // the spacing in api_backoff_wait slows it instead. Once settled, a second failure has a
      // base of 240 s, spread by the fraction to between 192 and 288 s.
      const std::int64_t base = budget.settled ? doubling(120, budget.failures, 3'600) : 0;
      const std::int64_t delay = scaled(0.8 + 0.4 * fraction, base);
      const std::int64_t retry = usable_retry_after(outcome.retry_after) ? *outcome.retry_after : 0;
      budget.not_before = sat_add(now, std::max({retry, delay, std::int64_t{0}}));
      break;
    }
    case ApiOutcome::Kind::Throttled: {
      budget.throttles = add_one(budget.throttles);
      budget.settled = true;
      std::int64_t base = doubling(900, budget.throttles, 21'600);
      // The spread factor here starts at 1.0, so the wait is never shorter than the server asked.
      // A first throttle with a Retry-After of 1,200 and a fraction of 0.5 waits 1,500 s.
      if (usable_retry_after(outcome.retry_after) && *outcome.retry_after > base) base = *outcome.retry_after;
      budget.not_before = sat_add(now, std::max<std::int64_t>(scaled(1.0 + 0.5 * fraction, base), 0));
      break;
    }
  }
  // Only the three stored values are compared; a change to `settled` alone needs no write, and
  // repeated successes leave the file untouched.
  const bool changed =
      budget.not_before != old_not_before || budget.failures != old_failures || budget.throttles != old_throttles;
  if (!changed || !budget.path) return;
  if (auto written = write_file_replacing(*budget.path, encode(budget)); !written) {
    log::warn(kLogTarget, "couldn't save the Qorvel API backoff: {}", written.error());
  }
}

}  // namespace qo::native
