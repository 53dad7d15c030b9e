// Whether one of the window's dialogs is open this frame, for the rules
// that stand still while one is: the side bar's arrow keys and the dwell
// that marks a new product as seen; and the opening of the About dialog.
// Plain state, no drawing.
#pragma once

#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// True while `modal` holds a dialog, a feed alert waits to be acknowledged
// (its dialog shows while no other is open), a review of updates waits in
// the hand-over store, the add-repository dialog is open, or the launcher
// shows its first-close notice.
bool any_dialog_open(const UiApp& app, const FrameContext& frame);

// Replaces any open dialog with the About dialog, its animation starting at
// this frame's input time on its main page.
void open_about_modal(UiApp& app, FrameContext& frame);

}  // namespace qo::ui
