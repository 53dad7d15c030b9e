// `drain_events`: hands the front end every queued event and, on the way,
// closes the request whose job ended, counts the "Update all" batch, runs the
// automatic-update pass after each finished check and starts the next queued
// request.
#include <utility>

#include "core/catalog.h"
#include "native/backend/automatic_updates.h"
#include "native/backend/native_backend.h"
#include "native/backend/request_queue.h"

namespace qo::native::backend {

namespace {

// Takes the running request out when `matches` says it is the one that
// ended, and records its outcome for the batch.
template <class Matches>
std::optional<event::Notice> close_running(BackendShared& shared, Matches matches,
                                           const Expected<std::string, std::string>& outcome) {
  return shared.jobs.with([&](JobState& jobs) -> std::optional<event::Notice> {
    if (!jobs.running || !matches(*jobs.running)) return std::nullopt;
    const QueuedRequest finished = std::move(*jobs.running);
    jobs.running.reset();
    return finish_update_all_item(jobs, finished, outcome);
  });
}

}  // namespace

std::vector<BackendEvent> NativeBackend::drain_events() const {
  BackendShared& state = *shared;
  std::vector<BackendEvent> events = take_events(state.event_sink);
  const core::BrandProfile& profile = core::active_brand_profile();
  if (!profile.publishable) return events;

  const std::string_view launcher = profile.launcher_product != nullptr ? profile.launcher_product->id : "";
  for (const BackendEvent& event : events) {
    if (std::holds_alternative<event::SelfUpdateFinished>(event)) {
      auto batch_end = close_running(
          state, [&](const QueuedRequest& running) { return running.product == launcher; },
          Expected<std::string, std::string>(std::string("restarting")));
      if (batch_end) push_event(state.event_sink, std::move(*batch_end));
    } else if (const auto* finished = std::get_if<event::OperationFinished>(&event)) {
      // Only the end of the request's own job closes it: an end that a
      // command pushed for the same product must not start the next request
      // beside a job that still runs.
      if (finished->ends_request) {
        auto batch_end = close_running(
            state, [&](const QueuedRequest& running) { return running.product == finished->product; },
            finished->outcome);
        if (batch_end) push_event(state.event_sink, std::move(*batch_end));
      }
      // Any operation may have changed what is installed.
      migrate_managed_markers(*this);
    } else if (std::holds_alternative<event::CheckFinished>(event)) {
      run_automatic_update_pass(*this);
    }
  }
  start_update_if_newer(*this);
  return events;
}

}  // namespace qo::native::backend
