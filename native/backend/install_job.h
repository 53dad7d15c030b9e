// How the install job reads two outcomes of the install pipeline: a download
// that stopped with "paused", and a failed batch of system packages after
// which the product reports the new version all the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/qo_version.h"
#include "native/install/detection.h"
#include "native/net/job_control.h"

namespace qo::native::backend {

// Shown when the download gave up by itself rather than on the user's request.
inline constexpr std::string_view kConnectionKeepsDropping =
    "The download paused because the connection keeps dropping. Press Resume to continue where it stopped.";

// The end of the system installer's text for a batch of several packages.
inline constexpr std::string_view kBatchFailureEnding = "apps together. Try them one at a time.";

// `failure` as the user sees it: "paused" while the control is neither pause
// nor cancel becomes `kConnectionKeepsDropping`; any other text is kept.
std::string stopped_download_text(std::string failure, JobControlState control);

// True when a failed install or update of `release` still counts as done:
// the failure is a batch failure of the system installer, the product now
// reports a version the release is not above, and the release is above the
// `earlier` copy (none, or one of unknown version, counts as below it).
bool installed_despite_batch_failure(std::string_view failure, const std::optional<core::Version>& release,
                                     const std::optional<install::InstalledCopy>& earlier,
                                     const std::optional<install::InstalledCopy>& later);

}  // namespace qo::native::backend
