// `send_command`: the short work of each command on the front end's thread;
// anything that waits on the network, the disk or another program goes to a
// job thread or the request queue.
#include <fmt/format.h>
#include <sys/stat.h>

#include <utility>

#include "base/log.h"
#include "core/catalog.h"
#include "native/backend/automatic_updates.h"
#include "native/backend/installed_copies.h"
#include "native/backend/job_thread.h"
#include "native/backend/jobs.h"
#include "native/backend/log_targets.h"
#include "native/backend/self_update_records.h"
#include "native/backend/native_backend.h"
#include "native/backend/request_queue.h"
#include "native/backend/update_check.h"
#include "native/channels/repositories.h"
#include "native/install/open_app.h"
#include "native/install/process.h"
#include "native/net/download.h"

namespace qo::native::backend {

namespace {

// Answers a command with a failed `OperationFinished`. `ends_request` is left at its default, and
// `drain_events` closes the running request only for an end that has it set.
void push_failure(BackendShared& shared, std::string product, std::string text) {
  push_event(shared.event_sink, event::OperationFinished{fail(std::move(text)), std::move(product)});
}

// A short job that answers with its own event; a thread that cannot be made
// is logged, as nobody waits for such a job's end.
bool start_short_job(std::string_view what, std::function<void()> body, std::string_view name = {}) {
  // `what` is copied into a string because the view may point at text that is gone by the time the
  // thread runs. The catch blocks turn an exception from the body into a log line that names the
  // job.
  auto guarded = [what = std::string(what), body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& error) {
      log::error(kBackendLogTarget, "{}: internal error: {}", what, error.what());
    } catch (...) {
      log::error(kBackendLogTarget, "{}: internal error: unknown exception", what);
    }
  };
  if (auto started = start_job_thread(std::move(guarded), name); !started) {
    log::warn(kBackendLogTarget, "Could not start {}: {}", what, started.error());
    return false;
  }
  // True says only that the thread was started; a body that throws later is logged and does not
  // change this answer.
  return true;
}

// An id the profile does not know is dropped without an event. A known product with no recorded
// copy gets a failure event, as does a launch that fails; a launch that works pushes nothing from
// here.
void open_app(const NativeBackend& backend, const std::string& id) {
  const core::ProfileProduct* product = core::find_profile_product(id);
  if (product == nullptr) return;
  const auto copy = lookup_app_state(*backend.shared, id);
  if (!copy) return push_failure(*backend.shared, id, fmt::format("{} isn't installed", product->name));
  if (auto opened = install::open_installed_app(*product, *copy, backend.dirs()); !opened) {
    push_failure(*backend.shared, id, std::move(opened.error()));
  }
}

// Unlike `open_app`, an id with no recorded copy is dropped without an event. A copy that is
// recorded but cannot be shown is reported.
void reveal_app(const NativeBackend& backend, const std::string& id) {
  const auto copy = lookup_app_state(*backend.shared, id);
  if (!copy) return;
  struct stat info {};
  std::string problem;
  // Only existence is tested: a directory passes too, and whatever error `stat` gives, a missing
  // file or a denied folder, leads to the same text.
  if (::stat(copy->location.c_str(), &info) != 0) {
    problem = "it isn't a file on this computer";
  } else if (auto shown = install::reveal_in_folder(copy->location); !shown) {
    problem = std::move(shown.error());
  } else {
    return;
  }
  push_failure(*backend.shared, id, fmt::format("Couldn't show it: {}", problem));
}

void pause_download(BackendShared& shared, const std::string& id) {
  shared.job_controls.with([&](auto& controls) {
    const auto found = controls.find(id);
    // Only a job that has a control entry can be paused; a request still waiting in the queue is
    // not touched.
    if (found == controls.end()) return;
    // The exchange succeeds only from Run. If a discard has already stored Cancel, the pause finds
    // Cancel instead of Run and changes nothing, so a late pause cannot undo a cancel.
    JobControlState expected = JobControlState::Run;
    found->second->compare_exchange_strong(expected, JobControlState::Pause);
  });
}

// Tries three cases in order and stops at the first that applies: a request still waiting in the
// queue, a job that is running, and a partial download left on disk with no job to remove it.
void discard_download(const NativeBackend& backend, const std::string& id) {
  BackendShared& shared = *backend.shared;
  if (core::active_brand_profile().publishable) {
    // The result is carried out of the `jobs` access and the events are pushed afterwards, because
    // `push_event` calls the front end's waker, which may take locks of its own.
    CancelledRequest cancelled = shared.jobs.with([&](JobState& jobs) { return cancel_queued_request(jobs, id); });
    if (cancelled.removed) {
      push_failure(shared, id, "cancelled");
      // When the removal also ends a batch, its notice follows the product's own "cancelled", so
      // the front end sees the item end before the batch does.
      if (cancelled.batch_end) push_event(shared.event_sink, std::move(*cancelled.batch_end));
      return;
    }
  }
  // Nothing was waiting: a running job is told to stop and removes its own
  // partial download.
  const bool running = shared.job_controls.with([&](auto& controls) {
    const auto found = controls.find(id);
    if (found == controls.end()) return false;
    // A plain store, where `pause_download` uses an exchange: Cancel replaces Pause as well as
    // Run, so a paused job is also told to stop.
    found->second->store(JobControlState::Cancel);
    return true;
  });
  if (running) return;
  // The path of the kept file depends on the host and on the preferred package kinds, hence the
  // snapshot of the preferences. An id the profile does not know deletes nothing, but the two
  // events below still go out.
  if (const core::ProfileProduct* product = core::find_profile_product(id)) {
    const JobPreferences preferences = snapshot_job_preferences(shared);
    if (auto kept = kept_download_path(*product, shared, backend.cache_dir, backend.host_os(),
                                       static_cast<core::HostArch>(backend.platform_arch),
                                       preferences.preferred_kinds)) {
      delete_partial_download(kept->path, kept->expected_size);
    }
  }
  // Both events are sent whether or not a file was found, so the front end ends up with no partial
  // and no kept download for this id in either case.
  push_event(shared.event_sink, event::PartialDownload{std::nullopt, id});
  push_event(shared.event_sink, event::DownloadKept{id, false});
}

void fetch_screenshot(const NativeBackend& backend, const std::string& id) {
  const core::ProductNote* note = core::planned_product_note(id);
  if (note == nullptr) return;
  const std::string key(note->id);
  // `insert` reports true only for a key that was not in the set, so a repeated command for the
  // same product starts no second job. The test and the insert are one access, which leaves no gap
  // between them.
  const bool first = backend.shared->screenshot_requests.with([&](auto& ids) { return ids.insert(key).second; });
  if (!first) return;
  // The job outlives this call, so it takes its own hold on the shared record. `note` is captured
  // as a plain pointer and read on the thread, so the planned notes must stay in place until the
  // job ends.
  auto body = [dirs = backend.dirs(), agents = backend.http_agents, shared = backend.shared, note] {
    fetch_screenshot_job(dirs, agents, shared, *note);
  };
  if (!start_short_job("the screenshot fetch", std::move(body))) {
    // No job ran, so the key is taken out again; left in the set, it would turn away each later
    // request for this picture.
    backend.shared->screenshot_requests.with([&](auto& ids) { ids.erase(key); });
  }
}

void check_open_apps(const NativeBackend& backend) {
  if (!core::active_brand_profile().publishable) return;
  // `exchange` sets the flag and returns the old value in one step, so of two overlapping calls
  // only one goes on. The other is dropped, not queued.
  if (open_apps_check_flag().exchange(true)) return;
  // The job works on a copy of the states as they are now; installs and removals after this point
  // are not seen by it.
  auto copies = backend.shared->app_states.with([](const auto& states) {
    return std::vector<std::pair<std::string, install::InstalledCopy>>(states.begin(), states.end());
  });
  auto body = [copies = std::move(copies), shared = backend.shared]() mutable {
    check_open_apps_job(std::move(copies), shared);
  };
  // The job clears the flag at its end; one that throws must not leave it set.
  auto guarded = [body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& error) {
      log::error(kBackendLogTarget, "open apps: internal error: {}", error.what());
      open_apps_check_flag().store(false);
    } catch (...) {
      log::error(kBackendLogTarget, "open apps: internal error: unknown exception");
      open_apps_check_flag().store(false);
    }
  };
  // `start_short_job` is not used here because its guard only logs an exception, while this job's
  // guard must clear the flag too.
  if (auto started = start_job_thread(std::move(guarded), "qorvel-open-apps"); !started) {
    // Without a thread nothing else would clear the flag, and later commands would return early.
    open_apps_check_flag().store(false);
    log::warn(kBackendLogTarget, "Could not look for open apps: {}", started.error());
  }
}

// Whether the change calls for a new update check.
bool apply_settings(const NativeBackend& backend, JobPreferences preferences) {
  BackendShared& shared = *backend.shared;
  const bool publishable = core::active_brand_profile().publishable;
  // Comparing and storing in one access means the answer refers to exactly the value that was
  // replaced.
  const bool changed = shared.preferences.with([&](JobPreferences& stored) {
    // Turning `prereleases` from false to true counts for any profile. A change of
    // `preferred_kinds` alone counts only for a publishable one, and a change of anything else is
    // stored but does not count.
    const bool counts = stored.prereleases != preferences.prereleases ||
                        (publishable && stored.preferred_kinds != preferences.preferred_kinds);
    // Copied rather than moved, as `preferences` is read again for the kept downloads below.
    stored = preferences;
    return counts;
  });
  // This call is handed only `shared`, so it comes after the new preferences are stored there.
  record_allowed_package_kinds(shared);
  // Which kept file belongs to a product depends on the preferred kinds, so each product is
  // reported again, even when the change calls for no new check.
  for (const core::ProfileProduct& product : core::active_brand_profile().products) {
    report_kept_download(product, shared, backend.cache_dir, backend.host_os(),
                         static_cast<core::HostArch>(backend.platform_arch), preferences.preferred_kinds);
  }
  return changed;
}

void hand_off_manually(const NativeBackend& backend, const std::optional<std::string>& given) {
  // The text is taken as a file path as it stands. With none given, an empty optional is passed
  // on.
  const std::optional<std::filesystem::path> path =
      given ? std::optional<std::filesystem::path>(*given) : std::optional<std::filesystem::path>();
  Expected<std::string, std::string> outcome = hand_off_pending_self_update(backend.dirs(), path);
  // Logged first, because the outcome is moved into the event below.
  if (!outcome) log::warn(kBackendLogTarget, "install manually: {}", outcome.error());
  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  push_event(backend.shared->event_sink,
             event::OperationFinished{std::move(outcome), launcher != nullptr ? std::string(launcher->id)
                                                                              : std::string(core::active_brand_profile().launcher_id)});
}

}  // namespace

// The command is taken by value and moved into the visitor, so the branches may move strings out
// of `c`. The chain has no final `else`: a type added to `BackendCommand` without a branch here
// compiles and does nothing.
void NativeBackend::send_command(BackendCommand command) const {
  BackendShared& state = *shared;
  std::visit(
      [&](auto&& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::UpdateApps>) {
          update_all_apps(*this);
        } else if constexpr (std::is_same_v<C, command::EnableAutomaticUpdates>) {
          // Switched off, what the automatic updater queued and did not start
          // yet is no longer wanted.
          const std::vector<std::string> withdrawn = state.jobs.with([&](JobState& jobs) {
            // The flag and the removal share one access, so no other user of `jobs` finds the
            // updater switched off with its requests still waiting.
            jobs.automatic_updates = c.enabled;
            return c.enabled ? std::vector<std::string>() : remove_waiting_automatic_requests(jobs);
          });
          for (const std::string& id : withdrawn) push_failure(state, id, "cancelled");
          migrate_managed_markers(*this);
        } else if constexpr (std::is_same_v<C, command::SetAutomaticUpdate>) {
          set_automatic_update(*this, c.product, c.enabled);
        } else if constexpr (std::is_same_v<C, command::SetRepositories>) {
          set_repository_settings(std::move(c.repositories));
        } else if constexpr (std::is_same_v<C, command::AddRepository>) {
          // The captures own what the job needs, since `c` is gone once this call returns and the
          // thread may run later.
          start_short_job("the repository check", [data = data_dir, url = std::move(c.url),
                                                   key = std::move(c.public_key), agents = http_agents,
                                                   held = shared] {
            add_repository_job(data, url, key, agents, held);
          });
        } else if constexpr (std::is_same_v<C, command::ManageDownloadCache>) {
          start_short_job("the download cache job", [folder = cache_dir / "downloads", held = shared,
                                                     action = c.action] {
            download_cache_job(folder, held, action);
          });
        } else if constexpr (std::is_same_v<C, command::CheckForUpdates>) {
          start_update_check(*this, c.user_requested);
        } else if constexpr (std::is_same_v<C, command::ScanLocalState>) {
          start_local_scan_job(*this);
        } else if constexpr (std::is_same_v<C, command::InstallOrUpdate>) {
          // Install, rollback, uninstall, download-only and the launcher's own update go through
          // this one function and differ only in the kind.
          queue_product_request(*this, std::move(c.product), ProductRequestKind::Install);
        } else if constexpr (std::is_same_v<C, command::Rollback>) {
          queue_product_request(*this, std::move(c.product), ProductRequestKind::Rollback);
        } else if constexpr (std::is_same_v<C, command::Uninstall>) {
          queue_product_request(*this, std::move(c.product), ProductRequestKind::Remove);
        } else if constexpr (std::is_same_v<C, command::OpenApp>) {
          open_app(*this, c.product);
        } else if constexpr (std::is_same_v<C, command::RevealApp>) {
          reveal_app(*this, c.product);
        } else if constexpr (std::is_same_v<C, command::PauseDownload>) {
          pause_download(state, c.product);
        } else if constexpr (std::is_same_v<C, command::DiscardDownload>) {
          discard_download(*this, c.product);
        } else if constexpr (std::is_same_v<C, command::UpdateLauncher>) {
          const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
          // A profile without a launcher product ignores the command, and no event is sent.
          if (launcher != nullptr) queue_product_request(*this, std::string(launcher->id), ProductRequestKind::Launcher);
        } else if constexpr (std::is_same_v<C, command::InstallLauncherManually>) {
          hand_off_manually(*this, c.url);
        } else if constexpr (std::is_same_v<C, command::FetchScreenshot>) {
          fetch_screenshot(*this, c.product);
        } else if constexpr (std::is_same_v<C, command::CheckOpenApps>) {
          check_open_apps(*this);
        } else if constexpr (std::is_same_v<C, command::SwitchToApp>) {
          const core::ProfileProduct* product = core::find_profile_product(c.product);
          // Leaves only the visitor, before a thread is made; an unknown id gets no answer.
          if (product == nullptr) return;
          // Looked up before the next statement moves `c.product` away. An empty result is not
          // refused here but handed to the job.
          auto copy = lookup_app_state(state, c.product);
          start_short_job("the switch to an app", [id = std::move(c.product), copy = std::move(copy), product,
                                                   held = shared]() mutable {
            switch_to_app_job(std::move(id), std::move(copy), *product, held);
          });
        } else if constexpr (std::is_same_v<C, command::DownloadOnly>) {
          queue_product_request(*this, std::move(c.product), ProductRequestKind::Download);
        } else if constexpr (std::is_same_v<C, command::ApplySettings>) {
          // The settings are applied in either case; only the check depends on the result, and it
          // runs as one the user requested.
          if (apply_settings(*this, std::move(c.preferences))) start_update_check(*this, true);
        }
      },
      std::move(command));
}

}  // namespace qo::native::backend
