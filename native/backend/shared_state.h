// The record that the backend and every job thread share through a reference
// count; it lives until the last holder lets go. Each group of fields has its
// own lock. Locks are taken one at a time, except in this order, which every
// nesting follows: `jobs` before the event queue and before `job_controls`;
// `preferences`, then `app_states`, then `installed`, then `job_controls`;
// `feed_counter` before `feed_fetched_at`. Across programs, "lifecycle.lock"
// comes before the consent locks. No lock is held while a job downloads, installs, runs a
// package tool or queries the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/locked.h"
#include "core/install_types.h"
#include "native/backend/event_queue.h"
#include "native/backend/job_records.h"
#include "native/channels/state.h"
#include "native/install/detection.h"
#include "native/install/records.h"
#include "native/net/feed_throttle.h"
#include "native/net/job_control.h"

namespace qo::native::backend {

struct BackendShared {
  BackendShared(RepaintWaker waker, install::Manifest installed, ApiBackoff api_budget)
      : event_sink(std::move(waker)), installed(std::move(installed)), api_budget(std::move(api_budget)) {}
  BackendShared(const BackendShared&) = delete;
  BackendShared& operator=(const BackendShared&) = delete;

  EventSink event_sink;
  // The channel's last verdict per product.
  Locked<std::map<std::string, ChannelVerdict>> channel_verdicts;
  // How each product is installed on this computer, as the scan and the jobs found it.
  Locked<std::map<std::string, install::InstalledCopy>> app_states;
  // One control per running job, read by its download.
  Locked<std::map<std::string, std::shared_ptr<JobControl>>> job_controls;
  Locked<JobState> jobs;
  Locked<install::Manifest> installed;  // the install records
  Locked<JobPreferences> preferences;
  Locked<std::optional<std::int64_t>> last_check;  // when the last check ended
  Locked<std::optional<core::Release>> launcher_offer;
  // The release-information fetch's own bookkeeping.
  Locked<std::uint32_t> feed_counter;  // failed fetches in a row
  Locked<std::optional<std::int64_t>> feed_fetched_at;
  Locked<std::map<std::string, std::int64_t>> app_request_times;
  Locked<std::set<std::string>> answered_apps;
  std::atomic<bool> feed_answers_complete{false};
  Locked<ApiBackoff> api_budget;
  Locked<std::set<std::string>> screenshot_requests;  // screenshots asked for in this run
  std::atomic<bool> restarting{false};      // job starters refuse new work while set
  std::atomic<bool> check_running{false};   // set by the check starter, cleared by the check
  std::atomic<bool> scan_running{false};    // a local-state scan runs
};

// A copy of the job preferences.
JobPreferences snapshot_job_preferences(const BackendShared& shared);

// A copy of how the product is installed here, or none.
std::optional<install::InstalledCopy> lookup_app_state(const BackendShared& shared, std::string_view product);

// Stores `copy` as the product's entry in `app_states` (none removes it),
// found from `read_from`, a copy of the install records taken earlier.
// Nothing is stored when the product's record changed since that copy or a
// job of the product runs: its job knows better, and the copy would undo an
// install that ended meanwhile. `with_records` runs on the live records,
// under the same locks, just before the store. Whether it stored.
bool store_found_app_state(BackendShared& shared, const install::Manifest& read_from, const std::string& product,
                           const std::optional<install::InstalledCopy>& copy,
                           const std::function<void(install::Manifest&)>& with_records = {});

}  // namespace qo::native::backend
