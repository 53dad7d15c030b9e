// What a job starter hands the thread of one product job, or of the local
// scan: copies and shared references only, owned by the job and dropped when
// it ends.
#pragma once

#include <memory>
#include <optional>

#include "core/brand_profile.h"
#include "core/status.h"
#include "native/backend/job_records.h"
#include "native/backend/shared_state.h"
#include "native/install/dirs.h"
#include "native/net/http.h"
#include "native/net/job_control.h"

namespace qo::native::backend {

struct ProductJob {
  // The data and cache folders; `keep_installers` is false here, the jobs
  // that install make their own copy from the preference.
  install::LauncherDirs dirs;
  std::shared_ptr<BackendShared> shared;
  JobPreferences preferences;               // install, download-only, scan
  std::optional<HttpAgents> http_agents;    // install, download-only; none when they could not be built
  const core::ProfileProduct* product = nullptr;  // every job but the scan; lives as long as the process
  std::shared_ptr<JobControl> control;      // install, rollback, download-only: the running-jobs entry's
  std::optional<core::HostOs> host_os;      // none on a computer that is none of the four
  core::HostArch host_arch = core::HostArch::X64;
  bool uninstall = false;                   // install job: remove instead of install or update
};

}  // namespace qo::native::backend
