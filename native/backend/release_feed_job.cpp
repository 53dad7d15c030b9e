/*
 * Runs release checks, one at a time, on a job thread, and at start-up can report stored answers
 * instead. A check claims check_running, tries for a new feed within the request budget, and
 * decides whether the feed in force may be trusted. Four workers then share the rows of one
 * ReleaseWork, answering each from that feed or through the release source, and pass the result to
 * the launcher offer or to the app's event. Every way a check ends must clear check_running, or no
 * later check could start.
 */
#include "native/backend/release_feed_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/saturating.h"
#include "base/scoped_workers.h"
#include "base/utf8.h"
#include "core/catalog.h"
#include "native/backend/channel_answers.h"
#include "native/backend/installed_copies.h"
#include "native/backend/job_thread.h"
#include "native/backend/launcher_version.h"
#include "native/backend/log_targets.h"
#include "native/backend/native_backend.h"
#include "native/backend/self_update_records.h"
#include "native/backend/update_check.h"
#include "native/net/replace_file.h"
#include "qo-launcher-feed/channel_index.h"

namespace qo::native::backend {

// The launcher's row must stay last, at index kReleaseAppRows: app_rows cuts the table off just
// before it and is_launcher_row reads its id from there. The min keeps the copy inside both
// arrays.
const std::array<core::ProfileProduct, kReleaseAppRows + 1> RELEASE_APP_TABLE = [] {
  std::array<core::ProfileProduct, kReleaseAppRows + 1> rows{};
  const core::BrandProfile& maker = core::BUILTIN_BRAND_PROFILE;
  std::copy_n(maker.products.begin(), std::min(maker.products.size(), kReleaseAppRows), rows.begin());
  rows[kReleaseAppRows] = *maker.launcher_product;
  return rows;
}();

namespace {

// In seconds. A budget wait of 10 is slept through; a wait of 11 makes the fetch give up at once.
constexpr std::int64_t kLongestBudgetWait = 10;
constexpr std::int64_t kFeedTrustAge = 3600;
constexpr std::uint32_t kFeedFailuresTrusted = 3;

std::span<const core::ProfileProduct> app_rows() { return {RELEASE_APP_TABLE.data(), kReleaseAppRows}; }

bool is_launcher_row(const core::ProfileProduct& row) { return row.id == RELEASE_APP_TABLE[kReleaseAppRows].id; }

// An app's state as the events carry it; nothing when no one knows the app.
using AppState = std::optional<ChannelVerdict>;

ChannelVerdict verdict_of(core::AppReleaseAnswer answer) {
  if (auto* release = std::get_if<core::Release>(&answer)) return Offered{std::move(*release)};
  return NotListed{};
}

ChannelVerdict verdict_of(std::optional<core::Release> release) {
  if (release) return Offered{std::move(*release)};
  return NotListed{};
}

// Deferred means the budget held back the first request, so nothing was sent. NoFreshFeed means at
// least one request went out and none brought a readable feed. Only the latter raises the failure
// counter in run_fetch.
enum class FetchResult { Fetched, NoFreshFeed, Deferred };

struct FetchedFeed {
  FetchResult result = FetchResult::NoFreshFeed;
  std::optional<core::ReleaseFeed> feed;
  std::string body;
};

std::int64_t now_of(const ReleaseFetchJob& job) { return job.clock ? job.clock() : feed::unix_now(); }

void sleep_of(const ReleaseFetchJob& job, std::int64_t seconds) {
  if (job.sleep) return job.sleep(std::chrono::seconds(seconds));
  // sleep_for resumes after a signal with the time left.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::string_view brand_name() { return core::active_brand_profile().brand_name; }

// Asks the service, within the request budget, up to `tries` times.
FetchedFeed fetch_feed(const ReleaseFetchJob& job, std::string_view address, int tries) {
  BackendShared& shared = *job.shared;
  const auto wait_now = [&](std::int64_t now) {
    return shared.api_budget.with([&](const ApiBackoff& budget) { return api_backoff_wait(budget, now); });
  };
  // From the second attempt on, a request has already failed in this run, so being held off then
  // counts as a failure and not as a deferral.
  const auto hold_off = [&](int attempt, std::int64_t wait) {
    if (attempt > 1) return FetchedFeed{FetchResult::NoFreshFeed, std::nullopt, {}};
    log::info(kBackendLogTarget, "holding off the {} API for {} s", brand_name(), wait);
    return FetchedFeed{FetchResult::Deferred, std::nullopt, {}};
  };
  for (int attempt = 1; attempt <= tries; ++attempt) {
    const std::int64_t wait = wait_now(now_of(job));
    if (wait > kLongestBudgetWait) return hold_off(attempt, wait);
    // The budget lock is not held during the sleep, so another request may use the budget
    // meanwhile. That is why the wait is worked out again below with a new time.
    if (wait >= 1) sleep_of(job, wait);

    // The wait is checked again and the request noted under one lock, so no
    // other request of the budget slips in between.
    const std::int64_t sent_at = now_of(job);
    const std::int64_t still = shared.api_budget.with([&](ApiBackoff& budget) {
      const std::int64_t left = api_backoff_wait(budget, sent_at);
      if (left == 0) record_api_request(budget, sent_at);
      return left;
    });
    if (still != 0) return hold_off(attempt, still);

    ApiOutcome outcome;
    bool retry = true;
    auto answer = get_json(job.agents, address);
    if (answer) {
      // The body is converted before it is moved out, and is returned beside the feed because
      // run_fetch stores the service's own text in feed.json.
      if (auto converted = core::convert_release_feed(*answer)) {
        return FetchedFeed{FetchResult::Fetched, std::move(converted), std::move(*answer)};
      }
      log::warn(kBackendLogTarget, "the release feed answered with something unreadable (try {})", attempt);
      outcome = ApiOutcome::failed(std::nullopt);
    } else if (answer.error().rate_limited) {
      log::warn(kBackendLogTarget, "the {} API asked us to slow down (HTTP 429); holding off", brand_name());
      outcome = ApiOutcome::throttled(answer.error().retry_after);
      retry = false;
    } else {
      log::info(kBackendLogTarget, "release feed unavailable (try {}): {}", attempt, answer.error().message);
      outcome = ApiOutcome::failed(answer.error().retry_after);
    }
    const double fraction = random_fraction();
    // Only failures and throttling are noted here. A success is noted by run_fetch, which sees the
    // Fetched result.
    shared.api_budget.with([&](ApiBackoff& budget) { save_api_backoff(budget, outcome, now_of(job), fraction); });
    // After an HTTP 429 the remaining tries are dropped, whatever their number.
    if (!retry) break;
  }
  return FetchedFeed{FetchResult::NoFreshFeed, std::nullopt, {}};
}

// The state of one row, and the outcome code when the row was answered by
// the feed or a fresh lookup.
struct RowAnswer {
  AppState state;
  std::optional<std::uint8_t> outcome;
};

// Tries the trusted feed first, then either the cached release or a new lookup, depending on when
// this app was last asked about. A feed that has no answer for the row falls through to the later
// steps. Several workers run this at once, so shared maps are touched only under their locks.
RowAnswer answer_row(ReleaseWork& work, const core::ProfileProduct& row) {
  const ReleaseFetchJob& job = work.job;
  if (work.trust_feed && work.feed != nullptr) {
    if (auto answer = core::latest_release_for_app(*work.feed, row, work.now)) {
      return {verdict_of(std::move(*answer)), 0};
    }
  }
  // Even a feed that is not trusted for releases is still used to find the repository's current
  // name.
  const std::string name = work.feed != nullptr ? core::resolve_repo_rename(*work.feed, row) : std::string(row.repo_slug);
  const std::string id(row.id);
  const bool ask_afresh = job.shared->app_request_times.with([&](std::map<std::string, std::int64_t>& times) {
    const auto it = times.find(id);
    // With a spacing of 300 and a last lookup at 1000, a check at 1299 uses the cache and one at
    // 1300 asks again. A check the user requested skips the spacing.
    if (!job.user_requested && it != times.end() && sat_sub(work.now, it->second) < work.spacing) return false;
    // The time is stored before the lookup and under the same lock as the test, so a lookup that
    // fails also starts a new spacing period.
    times[id] = work.now;
    return true;
  });
  if (!ask_afresh) {
    auto cached = job.release_source->cached_release(name, job.prereleases);
    // With nothing cached the state stays empty, and the worker then reports nothing for this row.
    if (!cached) return {};
    return {verdict_of(std::move(*cached)), std::nullopt};
  }
  auto fetched = job.release_source->fetch_releases(name, job.prereleases);
  // This build's release source answers from its cache only: code 0.
  if (!fetched) return {ChannelVerdict{Unavailable{std::move(fetched.error())}}, 0};
  return {verdict_of(std::move(fetched->release)), 0};
}

// Offers a launcher release only when it has a version that ranks above the effective one and no
// self-update record is found for it. With 0.4.1 running, an offered 0.4.1 compares as 0 and is
// dropped.
void offer_launcher(const ReleaseFetchJob& job, const ChannelVerdict& state, std::int64_t now) {
  const auto* offered = std::get_if<Offered>(&state);
  if (offered == nullptr || !offered->release.version) return;
  if (core::compare_precedence(*offered->release.version, effective_launcher_version(job.env)) <= 0) return;
  if (read_self_update_record(job.dirs, offered->release, now)) return;
  // The offer is stored before the event is queued, so whoever handles the event finds it in
  // place.
  job.shared->launcher_offer.replace(offered->release);
  push_event(job.shared->event_sink, event::LauncherUpdateAvailable{offered->release});
}

// Stores what later steps need, then moves the state into the event, so the event must come last.
// Only an Offered verdict is written to channel_verdicts; the other kinds leave the stored entry
// as it is.
void report_app(BackendShared& shared, const core::ProfileProduct& row, ChannelVerdict state) {
  const std::string id(row.id);
  if (const auto* offered = std::get_if<Offered>(&state)) {
    shared.channel_verdicts.with([&](std::map<std::string, ChannelVerdict>& verdicts) { verdicts[id] = *offered; });
  }
  // NotListed counts as an answer, Unavailable does not. run_fetch uses this set to tell when
  // every app has been answered.
  if (!std::holds_alternative<Unavailable>(state)) {
    shared.answered_apps.with([&](std::set<std::string>& answered) { answered.insert(id); });
  }
  push_event(shared.event_sink, event::ReleaseState{std::move(state), id, false});
}

// A check is due when none has finished yet or when at least kCheckInterval has passed since the
// last one. The subtraction saturates, so extreme clock values cannot overflow.
bool check_due(BackendShared& shared, std::int64_t now) {
  return shared.last_check.with(
      [&](const std::optional<std::int64_t>& last) { return !last || sat_sub(now, *last) >= kCheckInterval; });
}

// The run's end: the last check time, the flag, then `CheckFinished`.
void finish_check(const ReleaseFetchJob& job, std::uint8_t outcome) {
  BackendShared& shared = *job.shared;
  const std::int64_t now = now_of(job);
  shared.last_check.replace(now);
  // Cleared before CheckFinished is queued, so a front end that reacts to the event by asking for
  // another check is not turned away.
  shared.check_running.store(false);
  const RateLimitState limit = job.release_source->rate_limit_state();
  std::optional<std::int64_t> reset_at;
  if (limit.limited && outcome >= 2) reset_at = limit.until;
  push_event(shared.event_sink, event::CheckFinished{reset_at, now, outcome});
}

// Works in three stages: get a feed and judge it, let the workers answer the rows, then save the
// cache and report kept downloads. With prereleases on, the first stage is skipped, so no feed is
// in force and each row goes to the release source with a spacing of 300 s.
void run_fetch(const ReleaseFetchJob& job) {
  BackendShared& shared = *job.shared;
  push_event(shared.event_sink, event::CheckStarted{});

  std::optional<core::ReleaseFeed> in_force;
  bool trust_feed = false;
  std::int64_t spacing = 300;
  if (!job.prereleases) {
    std::optional<core::ReleaseFeed> cached = read_cached_release_feed(job.dirs.cache);
    const bool answers_complete = shared.feed_answers_complete.load();
    // With no cached feed and answers still incomplete, one try is made, so the rows reach their
    // own lookups without waiting for repeats.
    const int tries = cached || answers_complete ? 3 : 1;
    FetchedFeed fetched = fetch_feed(job, release_feed_address(job.env), tries);

    if (fetched.result == FetchResult::Fetched) {
      // A failed save costs only the stored copy: this run goes on with the feed in memory, and
      // the success is still noted in the budget.
      if (auto written = write_file_replacing(job.dirs.cache / "feed.json", fetched.body); !written) {
        log::warn(kBackendLogTarget, "couldn't save the release feed: {}", written.error());
      }
      shared.api_budget.with(
          [&](ApiBackoff& budget) { save_api_backoff(budget, ApiOutcome::success(), now_of(job), 0.0); });
    }

    // Read again because the fetch may have slept or waited on the network.
    const std::int64_t now = now_of(job);
    bool fresh = false;
    std::uint32_t failures = 0;
    // The counter holds the failures in a row. A fetch resets it, a failure adds one, and a
    // deferral leaves it alone, treating the cached feed as fresh only if the last attempt did not
    // fail.
    shared.feed_counter.with([&](std::uint32_t& counter) {
      switch (fetched.result) {
        case FetchResult::Fetched:
          counter = 0;
          shared.feed_fetched_at.replace(now);
          fresh = true;
          break;
        case FetchResult::NoFreshFeed:
          // Stopping at the maximum keeps the counter from wrapping to 0, which would read as no
          // failures.
          if (counter != UINT32_MAX) ++counter;
          break;
        case FetchResult::Deferred:
          fresh = cached.has_value() && counter == 0;
          break;
      }
      failures = counter;
    });
    const std::optional<std::int64_t> fetched_at = shared.feed_fetched_at.copy();
    spacing = answers_complete ? 3600 : 300;
    if (fresh) {
      trust_feed = true;
    } else if (answers_complete) {
      // Once all apps have been answered, an older feed stays trusted through two failures in a
      // row. From the third on it needs a fetch less than 3600 s ago: 3599 s passes, 3600 s does
      // not. Before that point a feed that is not fresh is not trusted at all.
      trust_feed = failures < kFeedFailuresTrusted || (fetched_at && sat_sub(now, *fetched_at) < kFeedTrustAge);
    }
    // The new feed wins over the cached one. The cached feed is moved from here, so the freshness
    // test above has to come first.
    in_force = fetched.feed ? std::move(fetched.feed) : std::move(cached);
    if (in_force) {
      push_event(shared.event_sink, event::FeedNotices{in_force->announcements, in_force->alerts});
    }
  }

  // ReleaseWork points into in_force and the workers refer to work, so both must stay in place
  // until the workers are done.
  ReleaseWork work{job, in_force ? &*in_force : nullptr, trust_feed, spacing, now_of(job), {}, {}, {}, {}};
  // Workers take rows from the back, so the launcher's row, added last, is handed out first.
  for (const core::ProfileProduct& row : RELEASE_APP_TABLE) work.rows.push_back(&row);
  std::vector<std::function<int()>> workers(4, [&work] {
    check_app_release_worker(work);
    return 0;
  });
  run_scoped(std::move(workers), kBackendLogTarget, 4);

  // Saved after the workers, so that what their lookups changed in the release source is included.
  job.release_source->save_release_cache();

  shared.answered_apps.with([&](const std::set<std::string>& answered) {
    const bool all = std::all_of(app_rows().begin(), app_rows().end(),
                                 [&](const core::ProfileProduct& row) { return answered.contains(std::string(row.id)); });
    // The flag was read before the fetch, so setting it here changes the tries, spacing and trust
    // from the next run on. Nothing in this job sets it back.
    if (all) shared.feed_answers_complete.store(true);
  });

  // Read from the shared preferences at this point, so a change made while the check ran still
  // counts.
  const std::vector<core::PackageKind> kinds =
      shared.preferences.with([](const JobPreferences& preferences) { return preferences.preferred_kinds; });
  for (const core::ProfileProduct& row : app_rows()) {
    report_kept_download(row, shared, job.dirs.cache, job.host_os, job.host_arch, kinds);
  }

  std::uint8_t outcome = 0;
  {
    const std::lock_guard lock(work.outcomes_mutex);
    // The worst code decides, capped at 3: codes 0, 2 and 7 give 3. With no codes the outcome
    // stays 0.
    for (const std::uint8_t code : work.outcomes) outcome = std::max(outcome, std::min<std::uint8_t>(code, 3));
  }
  finish_check(job, outcome);
}

}  // namespace

std::string release_feed_address(const EnvLookup& env) {
  if (std::optional<std::string> value = env(kReleaseFeedUrlVariable.data())) {
    if (is_valid_utf8(*value) && (value->starts_with("https://") || is_loopback_mirror_address(*value))) {
      return *value;
    }
  }
  return std::string(kReleaseFeedAddress);
}

// Takes rows until none are left. The lock covers only the taking, so one slow lookup does not
// hold up the other workers, and each row is handled exactly once.
void check_app_release_worker(ReleaseWork& work) {
  BackendShared& shared = *work.job.shared;
  for (;;) {
    const core::ProfileProduct* row = nullptr;
    {
      const std::lock_guard lock(work.rows_mutex);
      if (work.rows.empty()) return;
      row = work.rows.back();
      work.rows.pop_back();
    }
    RowAnswer answer = answer_row(work, *row);
    // Rows served from the cache carry no code and so have no part in the run's outcome.
    if (answer.outcome) {
      const std::lock_guard lock(work.outcomes_mutex);
      work.outcomes.push_back(*answer.outcome);
    }
    if (!answer.state) continue;
    if (is_launcher_row(*row)) {
      offer_launcher(work.job, *answer.state, work.now);
    } else {
      report_app(shared, *row, std::move(*answer.state));
    }
  }
}

// The outermost function of the job's thread, where an escaping exception would end the whole
// program. Both handlers clear check_running and queue CheckFinished, so the front end sees the
// check end. They do not set the last check time, unlike finish_check.
void fetch_release_feed_job(ReleaseFetchJob job) {
  try {
    run_fetch(job);
  } catch (const std::exception& error) {
    log::internal_error(kBackendLogTarget, fmt::format("release-information fetch: {}", error.what()));
    job.shared->check_running.store(false);
    push_event(job.shared->event_sink, event::CheckFinished{std::nullopt, now_of(job), 0});
  } catch (...) {
    log::internal_error(kBackendLogTarget, "release-information fetch: unknown exception");
    job.shared->check_running.store(false);
    push_event(job.shared->event_sink, event::CheckFinished{std::nullopt, now_of(job), 0});
  }
}

// Without agents or a release source, each app is reported unavailable and no thread starts. A
// user's request skips the interval but not the running check: a second request during a check
// does nothing.
void start_release_feed_check(const NativeBackend& backend, bool user_requested) {
  BackendShared& shared = *backend.shared;
  if (!backend.http_agents || !backend.release_source) {
    for (const core::ProfileProduct& row : app_rows()) {
      push_event(shared.event_sink, event::ReleaseState{Unavailable{std::string(kNoConnectionRefusal)},
                                                        std::string(row.id), true});
    }
    return;
  }
  if (!check_due(shared, backend.now_unix()) && !user_requested) return;
  // Tested and set in one step, so two callers cannot both start a check. It comes after the
  // interval test because an early return past this point would leave the flag set.
  if (shared.check_running.exchange(true)) return;

  // The job gets copies and shared references, so it does not depend on the backend record. The
  // prerelease preference is fixed here for the whole run.
  ReleaseFetchJob job{backend.dirs(),
                      *backend.http_agents,
                      backend.shared,
                      backend.release_source,
                      backend.host_os(),
                      static_cast<core::HostArch>(backend.platform_arch),
                      snapshot_job_preferences(shared).prereleases,
                      user_requested};
  auto body = [job = std::move(job)]() mutable { fetch_release_feed_job(std::move(job)); };
  if (auto started = start_job_thread(std::move(body)); !started) {
    log::warn(kBackendLogTarget, "couldn't start the release-information fetch: {}", started.error());
    // No job exists to clear the flag when the thread could not be started, so it is cleared here.
    shared.check_running.store(false);
  }
}

// Fills in what is known before the first check, outside publishable brands only. The stored feed
// is asked first and the release cache second; with prereleases on, only the cache is used. These
// answers are not added to answered_apps, so they do not count towards a complete set.
void load_cached_release_feed(const NativeBackend& backend) {
  if (core::active_brand_profile().publishable) return;
  BackendShared& shared = *backend.shared;
  const bool prereleases = snapshot_job_preferences(shared).prereleases;
  std::optional<core::ReleaseFeed> feed;
  if (!prereleases) feed = read_cached_release_feed(backend.cache_dir);
  const std::int64_t now = backend.now_unix();
  for (const core::ProfileProduct& row : app_rows()) {
    std::optional<ChannelVerdict> state;
    if (feed) {
      if (auto answer = core::latest_release_for_app(*feed, row, now)) state = verdict_of(std::move(*answer));
    }
    if (!state && backend.release_source) {
      const std::string name = feed ? core::resolve_repo_rename(*feed, row) : std::string(row.repo_slug);
      if (auto cached = backend.release_source->cached_release(name, prereleases)) state = verdict_of(std::move(*cached));
    }
    // An app that neither source knows gets no event, which keeps it apart from one reported as
    // not listed.
    if (!state) continue;
    const std::string id(row.id);
    if (const auto* offered = std::get_if<Offered>(&*state)) {
      shared.channel_verdicts.with([&](std::map<std::string, ChannelVerdict>& verdicts) { verdicts[id] = *offered; });
    }
    push_event(shared.event_sink, event::ReleaseState{std::move(*state), id, false});
  }
  if (feed) push_event(shared.event_sink, event::FeedNotices{feed->announcements, feed->alerts});
}

}  // namespace qo::native::backend
