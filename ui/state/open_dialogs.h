// Whether one of the window's dialogs is open this frame, for the rules
// that stand still while one is: the side bar's arrow keys and the dwell
// that marks a new product as seen. Plain state, no drawing.
#pragma once

#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// True while `modal` holds a dialog, a feed alert waits to be acknowledged
// (its dialog shows while no other is open), a review of updates waits in
// the hand-over store, or the add-repository dialog is open.
bool any_dialog_open(const UiApp& app, const FrameContext& frame);

}  // namespace qo::ui
