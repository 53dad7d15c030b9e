/*
 * Starts product jobs by two routes. In a publishable profile a request is appended to
 * `jobs.queue`; the pump moves the front entry to `jobs.running` and passes it to `begin_request`.
 * In other profiles the begin functions are called directly. A begin function for a product takes
 * its slot in `job_controls`, fills a `ProductJob` and gives it to a thread, or returns a
 * `Declined` saying why not. Nothing here clears `jobs.running`, so a request that was taken from
 * the queue but not started must still get its `OperationFinished` event.
 */
#include "native/backend/request_queue.h"

#include "native/backend/self_update_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "base/log.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/backend/automatic_updates.h"
#include "native/backend/jobs.h"
#include "native/backend/job_thread.h"
#include "native/backend/log_targets.h"
#include "native/backend/native_backend.h"
#include "native/backend/update_policy.h"

namespace qo::native::backend {

namespace {

// Covers both an id that the profile doesn't list and a rollback in a profile that isn't
// publishable, so the text alone doesn't tell which check refused.
constexpr std::string_view kUnknownProduct = "Unknown Qorvel product";

// Why a starter started nothing. `report`: the starter tells a plain-mode
// caller too; the queue always reports, so that its request ends.
struct Declined {
  std::string text;
  bool report = false;
};
using StartOutcome = std::optional<Declined>;

// Ends a request that reached a starter. The third field is set to true here, while the refusals
// in `queue_product_request`, whose request was never queued, leave it at its default.
void finish_request(BackendShared& shared, std::string product, Expected<std::string, std::string> outcome) {
  push_event(shared.event_sink, event::OperationFinished{std::move(outcome), std::move(product), true});
}

std::string busy_text(const core::ProfileProduct& product) {
  return fmt::format("{} is busy; try again shortly", product.name);
}

std::string restarting_text() {
  // A profile may have no launcher product, hence the fixed name as a fallback.
  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  return fmt::format("{} is restarting to finish its update. Try again once it's back.",
                     launcher != nullptr ? launcher->name : std::string_view("Qorvel Launcher"));
}

// Busy and Restarting both mean that nothing was entered. They are kept apart because an install
// tells them with different texts and marks only the restart for report in plain mode.
enum class Slot { Taken, Busy, Restarting };

// Enters a new control for the product unless a job of it runs or the
// launcher restarts. The restarting flag is read under the running-jobs lock,
// so the launcher's wait cannot set it between this look and the entry.
std::pair<Slot, std::shared_ptr<JobControl>> take_job_slot(BackendShared& shared, std::string_view product) {
  // Made before the lock is taken, so the lock covers only the two checks and the entry. When the
  // slot is refused, this control is simply dropped.
  auto control = std::make_shared<JobControl>(JobControlState::Run);
  const Slot slot = shared.job_controls.with([&](auto& controls) {
    // Looked at before the restart flag, so a product with a running job is told it is busy even
    // while the launcher restarts.
    if (controls.contains(std::string(product))) return Slot::Busy;
    if (shared.restarting.load()) return Slot::Restarting;
    controls.insert_or_assign(std::string(product), control);
    return Slot::Taken;
  });
  // The control is null unless the slot was taken, so callers must test the slot before they use
  // it.
  return {slot, slot == Slot::Taken ? control : nullptr};
}

// Removes the product's entry only while it is still `control`: a later job
// of the product may have entered its own.
void free_job_slot(BackendShared& shared, const std::string& product, const std::shared_ptr<JobControl>& control) {
  shared.job_controls.with([&](auto& controls) {
    // The comparison is between pointers, not states: an old and a new control may both hold `Run`
    // and still be different jobs.
    if (auto found = controls.find(product); found != controls.end() && found->second == control) controls.erase(found);
  });
}

// The job keeps `product` as a pointer, so the entry must outlive the job's thread. Callers pass
// what `find_profile_product` returned, after testing it for null.
ProductJob job_for(const NativeBackend& backend, const core::ProfileProduct* product,
                   std::shared_ptr<JobControl> control) {
  ProductJob job;
  job.dirs = backend.dirs();
  job.shared = backend.shared;
  job.preferences = snapshot_job_preferences(*backend.shared);
  job.http_agents = backend.http_agents;
  job.product = product;
  job.control = std::move(control);
  job.host_os = backend.host_os();
  job.host_arch = static_cast<core::HostArch>(backend.platform_arch);
  return job;
}

// The slot is already taken here. If no thread starts, `run_product_job` has freed it again, so
// the caller has nothing to undo, and the failure is marked for report in plain mode too.
StartOutcome launch(void (*body)(ProductJob), ProductJob job) {
  if (auto failure = run_product_job(body, std::move(job))) return Declined{std::move(*failure), true};
  return std::nullopt;
}

// Install, update and uninstall differ only in the flag given to `install_job`. They compete for
// the same slot, so an uninstall can't start while an install of that product runs.
StartOutcome begin_install_job(const NativeBackend& backend, std::string_view id, bool uninstall) {
  const core::ProfileProduct* product = core::find_profile_product(id);
  if (product == nullptr) return Declined{std::string(kUnknownProduct)};
  // Written before the slot is asked for, so this line also appears for a request that is then
  // declined as busy.
  log::info(kBackendLogTarget, "{}: starting {} job", product->name, uninstall ? "uninstall" : "install/update");
  // The key is the profile entry's own id, the same one `run_product_job` uses to free the slot
  // when the job fails.
  auto [slot, control] = take_job_slot(*backend.shared, product->id);
  if (slot == Slot::Busy) return Declined{busy_text(*product)};
  if (slot == Slot::Restarting) return Declined{restarting_text(), true};
  ProductJob job = job_for(backend, product, std::move(control));
  job.uninstall = uninstall;
  return launch(install_job, std::move(job));
}

// None of the refusals made here is marked for report, so a plain-mode caller gets an event only
// when the thread can't be started. The pump reports them all the same.
StartOutcome begin_rollback_job(const NativeBackend& backend, std::string_view id) {
  const core::ProfileProduct* product = core::find_profile_product(id);
  if (product == nullptr || !core::active_brand_profile().publishable) return Declined{std::string(kUnknownProduct)};
  auto [slot, control] = take_job_slot(*backend.shared, product->id);
  if (slot == Slot::Busy) return Declined{busy_text(*product)};
  if (slot == Slot::Restarting) return Declined{restarting_text()};
  ProductJob job = job_for(backend, product, std::move(control));
  job.http_agents.reset();  // a rollback downloads nothing
  return launch(rollback_job, std::move(job));
}

// Each refusal here is marked for report, unlike those of an install, so a plain-mode caller is
// also told of an unknown id or a busy product.
StartOutcome begin_download_only_job(const NativeBackend& backend, std::string_view id) {
  const core::ProfileProduct* product = core::find_profile_product(id);
  if (product == nullptr) return Declined{std::string(kUnknownProduct), true};
  auto [slot, control] = take_job_slot(*backend.shared, product->id);
  if (slot != Slot::Taken) {
    log::info(kBackendLogTarget, "{}: download refused: another job for it is running", product->name);
    return Declined{busy_text(*product), true};
  }
  log::info(kBackendLogTarget, "{}: download-only job started (installs nothing)", product->name);
  return launch(download_only_job, job_for(backend, product, std::move(control)));
}

// A returned `Declined` means nothing was started and the caller has to end the request; an empty
// result leaves that end to whatever was started.
StartOutcome begin_request(const NativeBackend& backend, const QueuedRequest& request) {
  switch (request.request_kind) {
    case ProductRequestKind::Install: return begin_install_job(backend, request.product, false);
    case ProductRequestKind::Remove: return begin_install_job(backend, request.product, true);
    case ProductRequestKind::Rollback: return begin_rollback_job(backend, request.product);
    case ProductRequestKind::Download: return begin_download_only_job(backend, request.product);
    case ProductRequestKind::Launcher:
      // Every outcome of the launcher's own update, refusals included, is an
      // event that ends the request.
      start_self_update_job(backend);
      return std::nullopt;
  }
  // Reached when the kind matches none of the cases. Returning a refusal lets the pump end the
  // request instead of leaving it in `jobs.running`.
  return Declined{"internal error: unknown request kind", true};
}

// The plain-mode starters tell their caller only what the starter reports.
void report_declined(const NativeBackend& backend, std::string_view product, const StartOutcome& outcome) {
  // An unmarked refusal is dropped: a plain-mode install of a product that is already busy pushes
  // no event at all.
  if (outcome && outcome->report) finish_request(*backend.shared, std::string(product), fail(outcome->text));
}

// Used for a log line. An app without a known state and one whose state has no version both read
// "not installed".
std::string installed_text(const BackendShared& shared, std::string_view product) {
  const auto copy = lookup_app_state(shared, product);
  return copy && copy->version ? core::to_string(*copy->version) : std::string("not installed");
}

std::string channel_text(BackendShared& shared, std::string_view product) {
  // The text is built under the lock because `offered` points into the map. "none" stands for a
  // missing verdict as well as for one that isn't `Offered`.
  return shared.channel_verdicts.with([&](const auto& verdicts) {
    const auto found = verdicts.find(std::string(product));
    if (found == verdicts.end()) return std::string("none");
    const auto* offered = std::get_if<Offered>(&found->second);
    return offered != nullptr ? core::version_text(offered->release) : std::string("none");
  });
}

// The kind and the id must fit together: `Launcher` goes only with the launcher's id, and the
// other kinds only with a listed product that isn't the launcher. So `Remove` for the launcher is
// refused, and so is `Launcher` for another app.
bool refused_request(const core::BrandProfile& profile, std::string_view product, ProductRequestKind kind) {
  const std::string_view launcher = profile.launcher_product != nullptr ? profile.launcher_product->id : "";
  if (kind == ProductRequestKind::Launcher) return product != launcher;
  return product == launcher || core::find_profile_product(product) == nullptr;
}

}  // namespace

// `job.control` must already hold the product's slot, since both failure paths free the slot by
// comparing against that control.
std::optional<std::string> run_product_job(void (*body)(ProductJob), ProductJob job) {
  // These three copies are taken before `job` is moved away; the handler in the thread and the
  // failure path after it still need them.
  std::shared_ptr<BackendShared> shared = job.shared;
  std::string product(job.product->id);
  std::shared_ptr<JobControl> control = job.control;
  // The lambda is `mutable` so that the captured `job` can really be moved into `body`; from a
  // const capture, `std::move` would not move it.
  auto thread_body = [body, job = std::move(job), shared, product, control]() mutable {
    std::string what;
    try {
      body(std::move(job));
      // After a normal return no slot is freed and no event is pushed here; both are left to the
      // body.
      return;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "unknown exception";
    }
    log::error(kBackendLogTarget, "{}: internal error: {}", product, what);
    // The slot is freed before the end is pushed, so that a new request made in answer to the
    // event doesn't find the product still busy.
    free_job_slot(*shared, product, control);
    finish_request(*shared, product, fail(fmt::format("internal error: {}", what)));
  };
  if (auto started = start_job_thread(std::move(thread_body)); !started) {
    log::error(kBackendLogTarget, "{}: could not start its job: {}", product, started.error());
    // The body never ran, so its handler can't do this. The lambda took copies of `product` and
    // `control`, which leaves these originals usable.
    free_job_slot(*shared, product, control);
    return fmt::format("internal error: could not start the job ({})", started.error());
  }
  return std::nullopt;
}

// The pointer leads into `jobs`, so it may be used only while the caller holds that state's lock
// and until the queue changes. The running request is looked at first.
QueuedRequest* find_queued_request(JobState& jobs, std::string_view product) {
  if (jobs.running && jobs.running->product == product) return &*jobs.running;
  const auto waiting = std::ranges::find(jobs.queue, product, &QueuedRequest::product);
  return waiting != jobs.queue.end() ? &*waiting : nullptr;
}

bool is_request_queued(const JobState& jobs, std::string_view product) {
  if (jobs.running && jobs.running->product == product) return true;
  return std::ranges::find(jobs.queue, product, &QueuedRequest::product) != jobs.queue.end();
}

// The kind plays no part: a waiting download also keeps an install of the same product from being
// appended.
bool enqueue_request_once(JobState& jobs, QueuedRequest request) {
  if (is_request_queued(jobs, request.product)) return false;
  jobs.queue.push_back(std::move(request));
  return true;
}

// A running request is not touched, and `removed` then stays false.
CancelledRequest cancel_queued_request(JobState& jobs, std::string_view product) {
  for (auto it = jobs.queue.begin(); it != jobs.queue.end(); ++it) {
    if (it->product != product) continue;
    // Moved out first, because `erase` destroys the element while the batch count still needs its
    // product and `in_batch`. The erase also invalidates `it`, so the loop must return straight
    // after.
    const QueuedRequest request = std::move(*it);
    jobs.queue.erase(it);
    return {true, finish_update_all_item(jobs, request, fail(std::string("cancelled")))};
  }
  return {};
}

std::vector<std::string> remove_waiting_automatic_requests(JobState& jobs) {
  std::vector<std::string> removed;
  // Automatic requests are never part of a batch, so no batch ends here.
  std::erase_if(jobs.queue, [&](const QueuedRequest& request) {
    // The predicate collects as it goes, since the requests are gone once `erase_if` returns. It
    // is applied exactly once to each request, so none is listed twice.
    if (request.automatic) removed.push_back(request.product);
    return request.automatic;
  });
  return removed;
}

// Counts down and builds the summary when the count reaches zero. From 3 remaining and 0
// succeeded, two successes and one cancelled product X return nothing twice, then "2 updates
// completed; X: cancelled".
std::optional<event::Notice> finish_update_all_item(JobState& jobs, const QueuedRequest& request,
                                                    const Expected<std::string, std::string>& outcome) {
  if (!request.in_batch) return std::nullopt;
  // The test keeps the counter from passing below zero; an item that arrives at zero still goes on
  // to the summary.
  if (jobs.batch_remaining > 0) --jobs.batch_remaining;
  if (outcome) {
    ++jobs.batch_succeeded;
  } else {
    jobs.batch_failures.push_back(fmt::format("{}: {}", request.product, outcome.error()));
  }
  if (jobs.batch_remaining > 0) return std::nullopt;

  // Takes the skipped names and leaves the list empty for the next batch. `batch_succeeded` and
  // `batch_failures` are not reset here.
  const std::vector<std::string> skipped = std::exchange(jobs.batch_skipped, {});
  // Only a batch without failures and skips is announced as a bare number; otherwise the notice
  // carries text.
  if (jobs.batch_failures.empty() && skipped.empty()) return event::Notice{jobs.batch_succeeded};
  std::string failures;
  if (!jobs.batch_failures.empty()) {
    failures = fmt::format("{} updates completed; {}", jobs.batch_succeeded, fmt::join(jobs.batch_failures, "; "));
  }
  std::string skipped_text;
  // With A and B skipped and 2 successes this reads "Skipped while open: A, B. Close each to
  // update; 2 other updates completed."
  if (!skipped.empty()) {
    skipped_text = fmt::format("Skipped while open: {}. Close each to update; {} other updates completed.",
                               fmt::join(skipped, ", "), jobs.batch_succeeded);
  }
  // At least one of the two texts is filled here, as the case with neither has already returned.
  if (failures.empty()) return event::Notice{std::move(skipped_text)};
  if (skipped_text.empty()) return event::Notice{std::move(failures)};
  return event::Notice{fmt::format("{}; {}", failures, skipped_text)};
}

void queue_product_request(const NativeBackend& backend, std::string product, ProductRequestKind kind) {
  const core::BrandProfile& profile = core::active_brand_profile();
  BackendShared& shared = *backend.shared;
  if (!profile.publishable) {
    switch (kind) {
      case ProductRequestKind::Install: return start_install_job(backend, product, false);
      case ProductRequestKind::Remove: return start_install_job(backend, product, true);
      case ProductRequestKind::Rollback: return start_rollback_job(backend, product);
      case ProductRequestKind::Download: return start_download_only_job(backend, product);
      case ProductRequestKind::Launcher:
        // The launcher's update has no plain-mode starter of its own in this switch, so a
        // temporary request that never enters the queue carries the kind to `begin_request`.
        return report_declined(backend, product, begin_request(backend, QueuedRequest{product, false, false, kind}));
    }
    return;
  }

  const std::string_view kind_name = product_request_kind_name(kind);
  if (refused_request(profile, product, kind)) {
    log::warn(kBackendLogTarget, "{}: {} refused: not a Qorvel product this launcher manages", product, kind_name);
    push_event(shared.event_sink, event::OperationFinished{fail(std::string(kUnknownProduct)), product});
    return;
  }
  // Three results are possible: appended, blocked by a request of another kind (`other` is set),
  // or neither, when the same kind already waits or runs and nothing needs adding.
  struct Queued {
    bool appended = false;
    std::optional<ProductRequestKind> other;  // the kind of the request that holds the product
  };
  // Search and append share one lock, so two callers can't both find nothing and queue the product
  // twice.
  const Queued queued = shared.jobs.with([&](JobState& jobs) -> Queued {
    QueuedRequest* existing = find_queued_request(jobs, product);
    if (existing == nullptr) {
      jobs.queue.push_back(QueuedRequest{product, false, false, kind});
      return {true, std::nullopt};
    }
    // Only the kind leaves the lock, because `existing` points into `jobs` and may dangle once the
    // queue changes.
    if (existing->request_kind != kind) return {false, existing->request_kind};
    // The user asks for what the automatic updater queued: it is the user's
    // request now, and stays when automatic updates are switched off.
    if (!jobs.running || existing != &*jobs.running) existing->automatic = false;
    return {};
  });
  if (queued.other) {
    // One request per product: a request of another kind waits for nothing
    // and must not vanish, so it is answered at once.
    log::info(kBackendLogTarget, "{}: {} not queued: its {} request waits or runs", product, kind_name,
              product_request_kind_name(*queued.other));
    // For kinds other than `Launcher` this lookup finds an entry, as `refused_request` has already
    // turned away ids it doesn't know.
    const core::ProfileProduct* entry =
        kind == ProductRequestKind::Launcher ? profile.launcher_product : core::find_profile_product(product);
    push_event(shared.event_sink, event::OperationFinished{fail(busy_text(*entry)), product});
    return;
  }
  log::info(kBackendLogTarget, "{}: {} queued by request (installed {}, channel {})", product, kind_name,
            installed_text(shared, product), channel_text(shared, product));
  // Sent for a new entry only; a repeated request must not show a running product as waiting
  // again.
  if (queued.appended) push_event(shared.event_sink, event::Progress{product, Waiting{}});
  // If nothing runs, the front request starts within this call; otherwise the pump returns and the
  // new one waits its turn.
  start_update_if_newer(backend);
}

// May be called at any time: it does nothing unless a request can start, and one call takes at
// most one request from the queue.
void start_update_if_newer(const NativeBackend& backend) {
  if (!core::active_brand_profile().publishable) return;
  BackendShared& shared = *backend.shared;
  // Requests stay in the queue during a restart instead of being taken out one by one and refused.
  if (shared.restarting.load()) return;
  // Testing `running` and filling it happen under one lock, so two callers can't start two
  // requests. The copy returned lets the checks below work without that lock.
  const std::optional<QueuedRequest> next = shared.jobs.with([](JobState& jobs) -> std::optional<QueuedRequest> {
    if (jobs.running || jobs.queue.empty()) return std::nullopt;
    jobs.running = std::move(jobs.queue.front());
    jobs.queue.pop_front();
    return jobs.running;
  });
  if (!next) return;
  // The request stays running until the drain meets its end; a request that
  // is not started must therefore end here, or the queue would wait for ever.
  if (next->automatic) {
    // Consent and due-ness may have changed since the request was queued.
    const bool recorded =
        shared.installed.with([&](const install::Manifest& records) { return records.contains(next->product); });
    if (!automatic_update_consented(backend.data_dir, next->product, recorded)) {
      return finish_request(shared, next->product, fail(std::string("cancelled")));
    }
    // Consent was tested first, so a product that has lost its consent ends "cancelled" even if it
    // is no longer due either.
    const std::vector<AutoUpdateCandidate> due = select_automatic_updates(backend);
    if (std::ranges::find(due, next->product, &AutoUpdateCandidate::product) == due.end()) {
      log::info(kBackendLogTarget, "auto-update: {} skipped: no newer build than the installed one any more",
                next->product);
      return finish_request(shared, next->product, fail(std::string("paused")));
    }
  }
  // An empty result leaves the request in `jobs.running`, which holds back the rest of the queue
  // until its end arrives.
  if (const StartOutcome declined = begin_request(backend, *next)) {
    finish_request(shared, next->product, fail(declined->text));
  }
}

// Nothing enters `jobs` on this path, so a request for a busy product is declined rather than kept
// for later.
void start_install_job(const NativeBackend& backend, std::string_view product, bool uninstall) {
  report_declined(backend, product, begin_install_job(backend, product, uninstall));
}

void start_rollback_job(const NativeBackend& backend, std::string_view product) {
  report_declined(backend, product, begin_rollback_job(backend, product));
}

void start_download_only_job(const NativeBackend& backend, std::string_view product) {
  report_declined(backend, product, begin_download_only_job(backend, product));
}

// A scan is guarded by its own flag rather than a slot in `job_controls`, so it can run beside
// product jobs. It belongs to no product, and `product` and `control` are not set.
void start_local_scan_job(const NativeBackend& backend) {
  BackendShared& shared = *backend.shared;
  // `exchange` sets the flag and returns the old value in one step, so of two simultaneous callers
  // only one goes on.
  if (shared.scan_running.exchange(true)) return;
  ProductJob job;
  job.dirs = backend.dirs();
  job.shared = backend.shared;
  job.preferences = snapshot_job_preferences(shared);
  job.host_os = backend.host_os();
  job.host_arch = static_cast<core::HostArch>(backend.platform_arch);
  // A separate reference, because `job` is moved into the scan and the handler still needs the
  // flag afterwards.
  std::shared_ptr<BackendShared> held = backend.shared;
  auto body = [job = std::move(job), held]() mutable {
    try {
      scan_local_state_job(std::move(job));
      // A normal return skips the reset below, so clearing the flag is then left to
      // `scan_local_state_job`.
      return;
    } catch (const std::exception& error) {
      log::error(kBackendLogTarget, "local scan: internal error: {}", error.what());
    } catch (...) {
      log::error(kBackendLogTarget, "local scan: internal error: unknown exception");
    }
    // Reached only after an exception; if the flag stayed set, later calls would return without
    // scanning.
    held->scan_running.store(false);
  };
  if (auto started = start_job_thread(std::move(body)); !started) {
    log::warn(kBackendLogTarget, "Could not start the local scan: {}", started.error());
    // The thread's body never ran, so the flag set above has to be taken back here.
    shared.scan_running.store(false);
  }
}

}  // namespace qo::native::backend
