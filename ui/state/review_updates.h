// What the "Review updates" dialog decides from the window state each frame:
// whether the launcher itself is listed, and whether "Update now" still
// matches what can be updated. Plain state, no drawing; recomputed every
// frame, so a change in the background disables the button at once.
#pragma once

#include <string_view>

#include "core/install_types.h"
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

// The version the launcher's row shows: the offer's release name with the
// launcher's `name` and the white space after it cut off the front.
std::string_view review_launcher_version(const core::Release& offer, std::string_view name);

}  // namespace qo::ui
