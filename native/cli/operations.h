// The companion's side of the backend: it has no window and its waker does
// nothing, so it learns what the backend did only by taking the queued events
// itself. `apply_backend_event` keeps what the companion needs of them;
// `run_backend_operation` sends one app operation and polls until its own end
// event or its time limit, printing every progress report on the way;
// `update_launcher_itself` decides what `update` does with the launcher's id.
// All of it runs on the companion's main thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/backend/commands.h"
#include "native/backend/events.h"
#include "native/backend/native_backend.h"
#include "native/cli/failure.h"
#include "native/cli/product_status.h"
#include "native/net/job_control.h"

namespace qo::cli {

// How often the companion looks at the backend's queue.
inline constexpr std::chrono::milliseconds kBackendPollInterval{25};
// Time limits of an operation on one product and of an update of all apps.
inline constexpr std::chrono::seconds kProductOperationLimit{3600};
inline constexpr std::chrono::seconds kAllAppsOperationLimit{7200};

inline constexpr std::string_view kOperationTimedOutText =
    "The app operation timed out; its cancellation was requested";

// The progress as its line shows it: the variant's name, then its fields in
// braces ("Downloading { done: 1048576, total: 10485760 }", "Approval {
// reason: Uninstall }"); a variant without fields by its name alone.
std::string describe_progress(const native::InstallProgress& progress);

// Takes every queued event once (`drain_events`), applies each to `state` in
// order and hands the whole list back to the caller.
std::vector<native::backend::BackendEvent> apply_backend_event(const native::backend::NativeBackend& backend,
                                                               CliBackendState& state);

// Sends `command`, then polls every 25 ms until the operation's end: the
// `OperationFinished` of `product`, the launcher's `SelfUpdateFinished` when
// `product` is its id, or, without a product (update all), the batch
// summary. Every progress report of any product becomes a line "{id}: {progress}"
// on `progress`, unless it repeats the line last printed for that product (a
// line that cannot be written is not the operation's failure). A failed end is classified from its text. Once `limit` whole
// seconds have passed without an end, `DiscardDownload` is sent for the
// product (without one, for every product in `state.app_states`) and the
// result is code 7, without waiting for the cancellations.
CliResult<std::string> run_backend_operation(const native::backend::NativeBackend& backend, CliBackendState& state,
                                             native::backend::BackendCommand command,
                                             const std::optional<std::string>& product, std::chrono::seconds limit,
                                             std::FILE* progress = stderr);

// `update` of the launcher's own id: "{name} is up to date" without an offer
// (the notice's failure when the backend gave one); code 6 when the offer
// cannot be applied by this copy (one managed by a package manager, or one
// that cannot locate itself); otherwise the launcher's self-update, followed
// within `limit`.
CliResult<std::string> update_launcher_itself(const native::backend::NativeBackend& backend, CliBackendState& state,
                                              std::chrono::seconds limit = kProductOperationLimit,
                                              std::FILE* progress = stderr);

}  // namespace qo::cli
