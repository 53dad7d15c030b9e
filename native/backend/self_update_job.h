// The launcher's update of itself: refused for copies that cannot replace
// themselves, otherwise run on a thread of its own that downloads, verifies,
// waits for other operations to end, replaces this copy and schedules the
// restart.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"
#include "core/install_types.h"
#include "core/status.h"
#include "native/backend/restart_wait.h"
#include "native/backend/shared_state.h"
#include "native/install/dirs.h"
#include "native/install/records.h"
#include "native/net/http.h"
#include "native/net/job_control.h"

namespace qo::native::backend {

class NativeBackend;

// What tests replace in the job: the clock and sleep of the wait for other
// operations, and the process the restart waits for (this one when none).
struct SelfUpdateSeams {
  RestartWaitSeams wait;
  std::optional<pid_t> restart_after;
};

// Ends the pump's launcher request through events only: a refusal, or the
// job's own end. Nothing happens while a self-update already runs.
void start_self_update_job(const NativeBackend& backend, const SelfUpdateSeams& seams = {});

using SelfUpdateWait = std::function<Expected<void, std::string>()>;

// Logs the wait's failure before passing it on.
Expected<void, std::string> log_lock_wait_failure(const install::LauncherDirs& dirs,
                                                  Expected<void, std::string> waited);

// Downloads, verifies, waits, replaces this copy and, with `restart`, starts
// the new one once the process `restart_after` (this one when none) ends;
// without it the new copy is in place and nothing is started.
Expected<void, std::string> run_self_update(const install::InstalledLayout& layout, const core::Release& release,
                                            core::HostOs os, core::HostArch arch, const HttpAgents& agents,
                                            const install::LauncherDirs& dirs, const JobControl& control,
                                            const ProgressCallback& progress, const SelfUpdateWait& wait,
                                            std::optional<pid_t> restart_after = std::nullopt, bool restart = true);

}  // namespace qo::native::backend
