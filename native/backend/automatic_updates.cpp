/*
 * Decides which catalogue products have a newer build and turns the result into entries of the job
 * queue. Decisions are made on copies of the shared app states, channel verdicts and install
 * records, so they can be out of date once `jobs` is locked; both the automatic pass and "Update
 * all" therefore look at the queue again under that lock. The two share the candidate listing and
 * the open-app check, then queue differently: one request per offered version for the pass, one
 * counted batch for the command. Marker migration and adoption write under the operation lock,
 * which is separate from the locks of the shared record.
 */
#include "native/backend/automatic_updates.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "base/ascii.h"
#include "base/log.h"
#include "core/catalog.h"
#include "native/backend/job_steps.h"
#include "native/backend/log_targets.h"
#include "native/backend/native_backend.h"
#include "native/backend/request_queue.h"
#include "native/backend/update_policy.h"
#include "native/channels/authorize.h"
#include "native/install/marker.h"
#include "native/install/open_app.h"
#include "native/install/operation_lock.h"
#include "native/install/records.h"

namespace qo::native::backend {

namespace {

// Answers from the records held in memory, not from "installed.json"; the lock is gone on return,
// so the answer can age.
bool has_record(const BackendShared& shared, const std::string& product) {
  return shared.installed.with([&](const install::Manifest& records) { return records.contains(product); });
}

// The pointer leads into the caller's map and is valid only while that map lives unchanged. Null
// covers three cases alike: no entry, a verdict that is no offer, and an offer whose version did
// not parse.
const core::Version* offered_version(const std::map<std::string, ChannelVerdict>& verdicts, const std::string& id) {
  const auto found = verdicts.find(id);
  if (found == verdicts.end()) return nullptr;
  const auto* offered = std::get_if<Offered>(&found->second);
  if (offered == nullptr || !offered->release.version) return nullptr;
  return &*offered->release.version;
}

// The versions as the user reads them; the vault product's texts are its own.
std::string shown_version(std::string_view product, const std::string& text) {
  return product == install::kVaultProductId ? text : core::display_version(text);
}

// Also carries the text "cancelled" when a waiting request is withdrawn, so a cancellation reaches
// the front end as a failed operation.
void push_failure(BackendShared& shared, const std::string& product, std::string text) {
  push_event(shared.event_sink, event::OperationFinished{fail(std::move(text)), product});
}

// Takes the product's waiting automatic request out and stops its running
// automatic job; whether a waiting request was taken out.
bool withdraw_automatic_request(BackendShared& shared, const std::string& product) {
  // The queue and the running job are examined under one hold of `jobs`, so a request cannot pass
  // from waiting to running unseen between the two looks.
  return shared.jobs.with([&](JobState& jobs) {
    bool removed = false;
    const auto waiting = std::ranges::find(jobs.queue, product, &QueuedRequest::product);
    // Automatic requests are never part of a batch, so no batch ends here.
    if (waiting != jobs.queue.end() && waiting->automatic) removed = cancel_queued_request(jobs, product).removed;
    // A running job is only told to stop through its control flag and does not count in the
    // result, so the caller announces "cancelled" only for a request that was still waiting. A job
    // the user asked for is left alone, as `automatic` is false there.
    if (jobs.running && jobs.running->product == product && jobs.running->automatic) {
      shared.job_controls.with([&](auto& controls) {
        if (const auto found = controls.find(product); found != controls.end()) {
          found->second->store(JobControlState::Cancel);
        }
      });
    }
    return removed;
  });
}

}  // namespace

std::vector<UpdateCandidate> list_update_candidates(const NativeBackend& backend, bool consent_only) {
  const BackendShared& shared = *backend.shared;
  // The three copies are taken one after the other, each under its own lock, so they need not show
  // the same moment. Working on copies keeps the locks free during the loop.
  const auto states = shared.app_states.copy();
  const auto verdicts = shared.channel_verdicts.copy();
  const install::Manifest records = shared.installed.copy();

  std::vector<UpdateCandidate> candidates;
  for (const core::ProfileProduct& product : core::active_brand_profile().products) {
    const std::string id(product.id);
    const auto state = states.find(id);
    if (state == states.end() || !state->second.version) continue;
    const core::Version* offered = offered_version(verdicts, id);
    if (offered == nullptr) continue;
    // Equal precedence is no update: with 1.4.0 installed, an offer of 1.4.0 or 1.3.0 is passed
    // over and 1.5.0 goes on.
    if (std::is_lteq(core::compare_precedence(*offered, *state->second.version))) continue;
    // A build this computer cannot run is no update for it.
    if (resolve_product_release(id).blocked) continue;
    // Consent comes last, so a product without a usable update costs no look at the stored
    // choices.
    if (consent_only && !automatic_update_consented(backend.data_dir, id, records.contains(id))) continue;
    candidates.push_back({id, core::to_string(*offered)});
  }
  // Replaces the catalogue order with the order by id that the automatic pass keeps when it
  // queues.
  std::ranges::sort(candidates);
  return candidates;
}

bool update_waits_for_close(BackendShared& shared, std::string_view product) {
  if (product != install::kVaultProductId) return true;
  const auto release = offered_release(shared, product);
  // If the vault product's offer has gone since the caller listed it, the answer is the cautious
  // one: wait.
  return !release || offer_waits_for_close(product, *release);
}

// The tests that need no look at running programs come first, and the offered release is fetched
// only for a program found running.
bool open_app_blocks_update(BackendShared& shared, std::string_view product) {
  const auto copy = lookup_app_state(shared, product);
  if (!copy) return false;
  if (product == core::active_brand_profile().launcher_id) return false;
  const std::optional<std::string> program = install::trim_quotes(copy->location);
  // Without a program path nothing can be matched against the running programs, so the update is
  // not held back.
  if (!program) return false;
  if (!install::is_app_running(*program)) return false;
  return update_waits_for_close(shared, product);
}

std::vector<AutoUpdateCandidate> skip_open_for_auto_update(BackendShared& shared,
                                                           const std::vector<UpdateCandidate>& candidates,
                                                           const std::map<std::string, install::InstalledCopy>& states,
                                                           const std::map<std::string, ChannelVerdict>& verdicts) {
  std::vector<AutoUpdateCandidate> due;
  for (const UpdateCandidate& candidate : candidates) {
    // Tested before the versions are looked up, so an open app is logged even if it would have
    // been dropped below.
    if (open_app_blocks_update(shared, candidate.product)) {
      log::info(kBackendLogTarget, "auto-update: {} skipped while it is open", candidate.product);
      continue;
    }
    const auto state = states.find(candidate.product);
    // The candidates can come from newer copies than these two maps, so an entry present there may
    // be missing here.
    if (state == states.end() || !state->second.version) continue;
    const core::Version* offered = offered_version(verdicts, candidate.product);
    if (offered == nullptr) continue;
    due.push_back({candidate.product, *state->second.version, *offered});
  }
  return due;
}

std::vector<AutoUpdateCandidate> select_automatic_updates(const NativeBackend& backend) {
  BackendShared& shared = *backend.shared;
  const auto states = shared.app_states.copy();
  const auto verdicts = shared.channel_verdicts.copy();
  // `states` and `verdicts` were copied before the listing takes its own copies, so a version pair
  // built here can differ from the one the listing compared. `queue_automatic_updates` compares
  // the pair again for that reason.
  return skip_open_for_auto_update(shared, list_update_candidates(backend, true), states, verdicts);
}

std::vector<AutoUpdateCandidate> queue_automatic_updates(JobState& jobs, std::vector<AutoUpdateCandidate> candidates) {
  std::vector<AutoUpdateCandidate> queued;
  // The switch is part of `JobState`, so it is read under the same lock that guards the queueing;
  // turning it off cannot slip in between.
  if (!jobs.automatic_updates) return queued;
  for (AutoUpdateCandidate& candidate : candidates) {
    // The last guard against a downgrade: a pair of 1.4.0 installed and 1.3.0 offered is refused
    // here even though the listing let the product through.
    if (std::is_lteq(core::compare_precedence(candidate.offered, candidate.installed))) {
      log::warn(kPolicyLogTarget, "auto-update: {} refused: channel {} is not newer than installed {}",
                candidate.product, core::to_string(candidate.offered), core::to_string(candidate.installed));
      continue;
    }
    // Must stay ahead of the `auto_queued` entry below. A product that is already waiting or
    // running would otherwise use up its one automatic try at this version without being queued.
    // Once 2.1.0 has been entered, later passes skip 2.1.0 and accept 2.2.0.
    if (is_request_queued(jobs, candidate.product)) continue;
    // Once per offered version: a request that failed or was cancelled is not
    // tried again until the channel offers a newer build.
    if (!jobs.auto_queued.emplace(candidate.product, core::to_string(candidate.offered)).second) continue;
    // Marked automatic and outside any batch, so `withdraw_automatic_request` can find it and
    // `batch_remaining` stays untouched.
    jobs.queue.push_back(QueuedRequest{candidate.product, true, false, ProductRequestKind::Install});
    queued.push_back(std::move(candidate));
  }
  return queued;
}

void run_automatic_update_pass(const NativeBackend& backend) {
  BackendShared& shared = *backend.shared;
  // Runs first, so the consents of all catalogue products are announced before any product is
  // announced as waiting, and also when nothing is due.
  migrate_managed_markers(backend);
  std::vector<AutoUpdateCandidate> candidates = select_automatic_updates(backend);
  const std::vector<AutoUpdateCandidate> queued =
      shared.jobs.with([&](JobState& jobs) { return queue_automatic_updates(jobs, std::move(candidates)); });
  // `candidates` was moved into the locked call; only `queued`, the products really appended, may
  // be used from here on.
  for (const AutoUpdateCandidate& candidate : queued) {
    const std::string installed = core::to_string(candidate.installed);
    const std::string offered = core::to_string(candidate.offered);
    log::info(kBackendLogTarget, "auto-update: {} installed {} -> {} ({} -> {})", candidate.product, installed,
              offered, shown_version(candidate.product, installed), shown_version(candidate.product, offered));
    push_event(shared.event_sink, event::Progress{candidate.product, Waiting{}});
  }
}

void migrate_managed_markers(const NativeBackend& backend) {
  BackendShared& shared = *backend.shared;
  // The other program may be installing, or may have changed the records
  // since they were read here: markers are written only under the operation
  // lock, from the records on disk, and not at all while it is taken.
  auto lock = install::operation_lock(backend.data_dir);
  // An empty manifest stands for "lock not taken": the search below then finds no record, so no
  // marker is written, while the loop still announces every consent.
  const install::Manifest on_disk =
      lock ? install::load_install_manifest(backend.data_dir / "installed.json") : install::Manifest{};
  // The consents read as the update candidates do, from the records held here.
  const install::Manifest records = shared.installed.copy();
  const auto states = shared.app_states.copy();
  for (const core::ProfileProduct& product : core::active_brand_profile().products) {
    const std::string id(product.id);
    const auto record = on_disk.find(id);
    if (record != on_disk.end() && states.contains(id)) {
      // The version comes from the record on disk, not from the detected copy; the copy only has
      // to exist.
      if (auto refreshed = install::refresh_managed_marker(backend.data_dir, id, record->second.version); !refreshed) {
        log::warn(kBackendLogTarget, "Could not migrate the managed-install marker for {}: {}", id, refreshed.error());
      }
    }
    push_event(shared.event_sink,
               event::AutomaticUpdateChanged{id, automatic_update_consented(backend.data_dir, id, records.contains(id))});
  }
}

Expected<void, std::string> adopt_installation(const NativeBackend& backend, std::string_view product) {
  // Held until the consent is recorded, so no install or removal of the other
  // program runs between the marker and the consent.
  auto lock = install::operation_lock(backend.data_dir);
  // Unlike the marker migration, adoption gives up when the lock is taken, since the user waits
  // for a definite answer.
  if (!lock) return fail(std::move(lock.error()));
  if (core::find_profile_product(product) == nullptr) return fail(std::string("Unknown product identifier"));
  const auto copy = lookup_app_state(*backend.shared, product);
  if (!copy) return fail(std::string("This app is not installed"));
  // The marker stores the version as text, so a copy whose version is unknown cannot be adopted.
  if (!copy->version) return fail(std::string("The installed version is unavailable; adoption was refused"));
  if (auto written = install::write_managed_marker(backend.data_dir, product, core::to_string(*copy->version));
      !written) {
    return written;
  }
  // Reached only with the marker written. If this step fails, the marker stays and the error goes
  // to the caller.
  return ensure_automatic_update_consent(backend.data_dir, product);
}

void update_all_apps(const NativeBackend& backend) {
  BackendShared& shared = *backend.shared;
  const core::BrandProfile& profile = core::active_brand_profile();

  std::vector<std::string> skipped;  // display names
  std::vector<std::string> updates;  // product ids
  // The user asked for this directly, so the stored consents are not consulted.
  for (const UpdateCandidate& candidate : list_update_candidates(backend, false)) {
    if (!open_app_blocks_update(shared, candidate.product)) {
      updates.push_back(candidate.product);
      continue;
    }
    const core::ProfileProduct* entry = core::find_profile_product(candidate.product);
    std::string name = entry != nullptr ? std::string(entry->name) : candidate.product;
    log::info(kBackendLogTarget, "Update all: {0} skipped: {1} is open. Close {1} to update.", candidate.product, name);
    skipped.push_back(std::move(name));
  }
  const core::ProfileProduct* launcher = profile.launcher_product;
  // The launcher's update comes from `launcher_offer`, not from the verdicts that the candidate
  // list reads, so it has to be added separately.
  const bool launcher_joins = launcher != nullptr && shared.launcher_offer.with([](const auto& o) { return o.has_value(); }) &&
                              backend.own_layout.has_value() && backend.platform_os != 255;
  // Counts the updates found, before requests that are already queued are left out; the batch can
  // turn out smaller.
  log::info(kBackendLogTarget, "Update all: {} apps{}{}", updates.size(),
            skipped.empty() ? std::string() : fmt::format("; {} skipped while open", skipped.size()),
            launcher_joins ? " and Qorvel Launcher itself (last)" : "");

  struct Batch {
    bool already_running = false;
    std::vector<std::string> started;
  };
  const Batch batch = shared.jobs.with([&](JobState& jobs) {
    Batch b;
    // A count above zero means an earlier batch is unfinished. Returning before anything is
    // written keeps that batch's counters and skipped names intact.
    if (jobs.batch_remaining != 0) {
      b.already_running = true;
      return b;
    }
    jobs.batch_skipped = skipped;
    std::ranges::sort(updates);
    // `std::unique` drops only neighbouring duplicates, so the sort has to come first.
    updates.erase(std::unique(updates.begin(), updates.end()), updates.end());
    jobs.batch_succeeded = 0;
    jobs.batch_failures.clear();
    const auto join = [&](const std::string& id, ProductRequestKind kind) {
      // A product queued or running on its own account stays outside the batch, and its end must
      // not be counted. With three updates, one of them already queued, `batch_remaining` becomes
      // 2 and two ids are announced.
      if (is_request_queued(jobs, id)) return;
      jobs.queue.push_back(QueuedRequest{id, false, true, kind});
      ++jobs.batch_remaining;
      b.started.push_back(id);
    };
    for (const std::string& id : updates) join(id, ProductRequestKind::Install);
    if (launcher_joins) join(std::string(launcher->id), ProductRequestKind::Launcher);
    // No batch came about, so the names must not stay behind in the job state. The notice below
    // uses the local `skipped`, which was copied, not moved.
    if (b.started.empty()) jobs.batch_skipped.clear();
    return b;
  });

  if (batch.already_running) {
    push_event(shared.event_sink, event::Notice{std::string("Update all is already running")});
    return;
  }
  if (!batch.started.empty()) {
    // All are announced as waiting before the start, so this cannot overwrite progress that a
    // started job reports.
    for (const std::string& id : batch.started) push_event(shared.event_sink, event::Progress{id, Waiting{}});
    start_update_if_newer(backend);
    return;
  }
  if (!skipped.empty()) {
    push_event(shared.event_sink,
               event::Notice{fmt::format("Skipped while open: {}. Close each to update; 0 other updates completed.",
                                         fmt::join(skipped, ", "))});
  } else {
    // Also reached when every update found was already queued separately. The explicit type picks
    // the notice's number form over its text form.
    push_event(shared.event_sink, event::Notice{std::uint64_t{0}});
  }
}

void set_automatic_update(const NativeBackend& backend, const std::string& product, bool enabled) {
  BackendShared& shared = *backend.shared;
  std::optional<std::string> failure;
  if (enabled) {
    // Without an installed copy there is nothing to adopt, yet the choice is still stored below. A
    // failed adoption skips that step.
    if (lookup_app_state(shared, product) && !has_record(shared, product)) {
      if (auto adopted = adopt_installation(backend, product); !adopted) failure = std::move(adopted.error());
    }
  } else if (withdraw_automatic_request(shared, product)) {
    // The request is withdrawn and reported before the choice is stored, so it stays withdrawn
    // even if storing fails.
    push_failure(shared, product, "cancelled");
  }
  if (!failure) {
    auto applied = apply_automatic_update_choice(backend.data_dir, product, enabled);
    if (applied) {
      push_event(shared.event_sink, event::AutomaticUpdateChanged{product, enabled});
      return;
    }
    failure = std::move(applied.error());
  }
  // Read afresh, because an adoption may have got partway. Sending the stored value lets the front
  // end show what really holds instead of what was asked for; the failure follows it.
  const bool stored = automatic_update_consented(backend.data_dir, product, has_record(shared, product));
  push_event(shared.event_sink, event::AutomaticUpdateChanged{product, stored});
  push_failure(shared, product, std::move(*failure));
}

}  // namespace qo::native::backend
