// Whether a backend job that outlives the command which started it still
// runs. Such jobs are detached and read the test's home, environment and
// site, so a test waits for none to run before it takes those away.
#pragma once

#include "native/backend/jobs.h"
#include "native/backend/shared_state.h"

namespace qo::native::backend::test {

inline bool background_work_running(const BackendShared& shared) {
  return shared.check_running.load() || shared.scan_running.load() || open_apps_check_flag().load() ||
         !shared.job_controls.with([](const auto& controls) { return controls.empty(); }) ||
         !shared.screenshot_requests.with([](const auto& ids) { return ids.empty(); });
}

}  // namespace qo::native::backend::test
