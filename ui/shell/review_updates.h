// The body of the "Review updates" dialog: its title, the scrollable list of
// the apps about to be updated (and the launcher itself for "Update all"),
// and "Update now" and "Cancel". Whether "Update now" is allowed is decided
// each frame in ui/state/review_updates.h.
//
// Immediate mode: main thread, inside a frame; the only thing kept between
// frames is the list's scroll position and height in ImGui's memory. The
// body never drops the review request: it sets `close`, and whoever hosts
// the dialog drops the request.
#pragma once

#include "ui/state/frame_context.h"
#include "ui/state/hand_over.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The dialog's content in the column `ui`, top to bottom: "Review updates",
// the list in a scroll area at most 0.55 of the screen's height, and the
// button row read from the right in Arabic. "Update now" (only while the
// review is valid) sends UpdateApps for "Update all", else InstallOrUpdate
// of the first id, and sets `close`; "Cancel" sets `close` and sends nothing.
void review_updates_body(Ui& ui, bool left_to_right, const ReviewRequest& request, UiApp& app, FrameContext& frame,
                         bool& close);

// One block per listed id that still has a row (name, version line, notes,
// "Build blocked", separator), then the launcher's row when it is listed.
void review_updates_list(Ui& ui, const ReviewRequest& request, UiApp& app);

// "Update now" and "Cancel" in the row `ui`, as `review_updates_body` says.
void review_updates_buttons(Ui& ui, bool valid, const ReviewRequest& request, UiApp& app, bool& close);

// "Update now" in an area of its own, disabled (dimmed, not clickable) when
// not `valid`; whether it was clicked.
bool update_now_button(Ui& ui, bool valid);

// The body in a column as wide as the window less 64 (within 180 to 620),
// against the reading side.
void review_updates_modal_body(Ui& ui, bool left_to_right, const ReviewRequest& request, UiApp& app,
                               FrameContext& frame, bool& close);

}  // namespace qo::ui
