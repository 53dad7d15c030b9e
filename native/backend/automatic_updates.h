// Automatic updates and adoption. An installed app is updated without being
// asked when the user gave it automatic-update consent, the channel offers a
// newer build and the app is not open. This module finds the apps that have
// an update, decides whether an open app blocks it, picks the ones due now and
// queues them after an update check, keeps the managed-install markers in
// step with the install records (announcing each app's consent), adopts an
// app installed earlier for managed updates, and carries out the two
// commands built on these: "Update all" and the per-product consent.
//
// Verified-channel mode only. Everything runs on the calling thread (the
// front end's main thread, or the companion's engine for adoption); the locks
// of the shared record are taken one after the other (only `job_controls`
// inside `jobs`), and events are pushed after the lock in use is released.
#pragma once

#include <compare>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "core/qo_version.h"
#include "native/backend/job_records.h"
#include "native/backend/shared_state.h"
#include "native/channels/state.h"
#include "native/install/detection.h"

namespace qo::native::backend {

class NativeBackend;

// A product whose channel offers a newer release than its installed copy:
// the id and the release's version text. Lists are sorted by id, then text.
struct UpdateCandidate {
  std::string product;
  std::string version;
  friend bool operator==(const UpdateCandidate&, const UpdateCandidate&) = default;
  friend auto operator<=>(const UpdateCandidate&, const UpdateCandidate&) = default;
};

// One product the automatic-update pass may queue.
struct AutoUpdateCandidate {
  std::string product;
  core::Version installed;  // the installed copy's version
  core::Version offered;    // the version of the release the channel offers
  friend bool operator==(const AutoUpdateCandidate&, const AutoUpdateCandidate&) = default;
};

// The catalogue products with an installed copy and an offered release, both
// with a parsed version, the release of higher precedence and the channel's
// build not blocked on this computer. With `consent_only`, only those whose
// stored consent is given (no entry: whether the product has an install
// record). Sorted by id, then version text. Never fails.
std::vector<UpdateCandidate> list_update_candidates(const NativeBackend& backend, bool consent_only);

// Whether updating the product waits for it to be closed: always, but for the
// vault product offered as a Windows installer, which does not replace the
// running copy.
bool update_waits_for_close(BackendShared& shared, std::string_view product);

// True when the product's program runs now and its update has to wait. False
// without an installed copy, for the launcher itself and for a copy without
// a program path.
bool open_app_blocks_update(BackendShared& shared, std::string_view product);

// The candidates whose app is not open, as automatic-update candidates with
// the versions of `states` and `verdicts`; open ones are logged as skipped,
// those that lack either version are dropped without a word.
std::vector<AutoUpdateCandidate> skip_open_for_auto_update(BackendShared& shared,
                                                           const std::vector<UpdateCandidate>& candidates,
                                                           const std::map<std::string, install::InstalledCopy>& states,
                                                           const std::map<std::string, ChannelVerdict>& verdicts);

// The consenting candidates that are due now, in candidate order.
std::vector<AutoUpdateCandidate> select_automatic_updates(const NativeBackend& backend);

// Under the `jobs` lock: appends each candidate that is newer than its
// installed copy, neither queued nor running, and was never queued at this
// offered version, as an automatic install request, and returns those it
// appended. Nothing while the automatic-update pass is switched off.
std::vector<AutoUpdateCandidate> queue_automatic_updates(JobState& jobs, std::vector<AutoUpdateCandidate> candidates);

// What follows every finished update check: the markers migrated, then the
// due products queued as automatic requests, each logged and announced as
// waiting once the lock is released. The pump starts them.
void run_automatic_update_pass(const NativeBackend& backend);

// For each catalogue product: rewrites the managed-install marker of one that
// has an installed copy and a record in "installed.json" as read now (a
// failure is logged and the next product follows), then pushes
// `AutomaticUpdateChanged` with its stored consent. The markers are written
// under the operation lock, taken without waiting; while another operation
// holds it none is written and only the consents are announced.
void migrate_managed_markers(const NativeBackend& backend);

// Takes an installed catalogue product under managed updates: under the
// operation lock, writes its marker with the installed version, then gives it
// consent unless a choice is stored. Stops at the first failure with its
// text ("Unknown product identifier", "This app is not installed", "The
// installed version is unavailable; adoption was refused", or the lock's,
// marker's or consent file's).
Expected<void, std::string> adopt_installation(const NativeBackend& backend, std::string_view product);

// "Update all": queues every app with an update that is not open (and the
// launcher last, when it has an offer and can update itself) as one batch,
// or answers with a notice.
void update_all_apps(const NativeBackend& backend);

// The user's consent for one product: adopts an installed copy that has no
// record when switching on; when switching off, withdraws the product's
// automatic request; then stores the choice and announces it, or announces
// the stored consent and the failure.
void set_automatic_update(const NativeBackend& backend, const std::string& product, bool enabled);

}  // namespace qo::native::backend
