// What the "Review updates" dialog decides from the window state each frame:
// whether the launcher itself is listed, and whether "Update now" still
// matches what can be updated. Plain state, no drawing; recomputed every
// frame, so a change in the background disables the button at once.
#pragma once

#include "ui/state/hand_over.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// The launcher's own update is listed (and counts for the validity) only for
// "Update all", while it can start now.
bool review_lists_launcher(const UiApp& app, const ReviewRequest& request);

// "Update all": the same ids in the same order as `collect_updatable_ids`,
// or none on both sides with the launcher listed. One product: a non-empty
// list whose every id can be updated now. An id whose row vanished is not
// updatable, so it makes the review invalid.
bool review_is_valid(const UiApp& app, const ReviewRequest& request);

}  // namespace qo::ui
