// The launcher's own update waits, before it replaces and restarts the
// launcher, until no other app operation runs, so that no install is cut
// short by the restart.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/expected.h"
#include "native/backend/event_queue.h"
#include "native/backend/shared_state.h"
#include "native/net/job_control.h"

namespace qo::native::backend {

// How long the launcher waits for other operations before it gives up.
inline constexpr std::chrono::seconds kRestartPatience{600};
inline constexpr std::chrono::milliseconds kRestartPoll{100};

// The clock and the sleep of the wait; tests hand in their own.
struct RestartWaitSeams {
  MonotonicClock clock;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Returns once no job of another product is running, having set `restarting`
// under the running-jobs lock, so no job can start between the last look and
// the flag. While it waits it pushes one `Waiting` progress event for the
// launcher. Fails with "paused" or "cancelled" when `control` (the
// self-update's own) says so, and after 600 s with the long text that names
// the products still running (their names in the active brand profile, or
// "another app").
Expected<void, std::string> report_restart_blocked(BackendShared& shared, const JobControl& control,
                                                   const RestartWaitSeams& seams = {});

}  // namespace qo::native::backend
