// Every request that concerns one product (install or update, uninstall,
// rollback, the launcher's own update, download only) passes through
// `queue_product_request`. In verified-channel mode the backend refuses ids
// it does not manage and runs the requests one at a time through the queue
// pump; in plain mode a request goes straight to its job starter. The
// starters keep at most one job per product and hand it what it needs.
//
// Everything here runs on the caller's thread (the front end's main thread,
// start-up or the companion's engine); locks are taken one at a time and
// events pushed only after the lock in use is released.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "native/backend/events.h"
#include "native/backend/job_records.h"
#include "native/backend/product_job.h"

namespace qo::native::backend {

class NativeBackend;

// The product's running or waiting request, or none.
QueuedRequest* find_queued_request(JobState& jobs, std::string_view product);
// Whether the product's request runs or waits.
bool is_request_queued(const JobState& jobs, std::string_view product);
// Appends `request` unless its product is already queued; whether it did.
bool enqueue_request_once(JobState& jobs, QueuedRequest request);

// What removing a waiting request did.
struct CancelledRequest {
  bool removed = false;                  // the product had a waiting request
  std::optional<event::Notice> batch_end;  // it finished the "Update all" batch
};
// Removes the product's first waiting request, finishing it as a batch item
// with "cancelled".
CancelledRequest cancel_queued_request(JobState& jobs, std::string_view product);

// Takes every waiting request that the automatic updater queued out of the
// queue; their products, oldest first. A running request and those the user
// asked for stay.
std::vector<std::string> remove_waiting_automatic_requests(JobState& jobs);

// Records one finished request of the "Update all" batch; the summary notice
// once the batch is done, else none.
std::optional<event::Notice> finish_update_all_item(JobState& jobs, const QueuedRequest& request,
                                                    const Expected<std::string, std::string>& outcome);

void queue_product_request(const NativeBackend& backend, std::string product, ProductRequestKind kind);
// The pump: starts the next waiting request when none runs (verified-channel
// mode only, and not while the launcher restarts). An automatic request is
// checked again first: without consent it ends "cancelled", when no longer
// due "paused".
void start_update_if_newer(const NativeBackend& backend);

// Runs `body` for `job` on its own detached thread, as every starter does. A
// body that throws frees the product's running-jobs entry and ends its
// request with "internal error: …", so neither the product nor the queue is
// stuck. When no thread can be made, frees the entry and returns the failure
// text for the caller to report.
std::optional<std::string> run_product_job(void (*body)(ProductJob), ProductJob job);

// The starters as the front ends reach them in plain mode.
void start_install_job(const NativeBackend& backend, std::string_view product, bool uninstall);
void start_rollback_job(const NativeBackend& backend, std::string_view product);
void start_download_only_job(const NativeBackend& backend, std::string_view product);
// At most one scan runs at a time.
void start_local_scan_job(const NativeBackend& backend);

}  // namespace qo::native::backend
