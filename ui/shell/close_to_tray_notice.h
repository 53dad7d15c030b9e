// The notice shown the first time the window is closed while the launcher
// keeps running in the tray: where the launcher went, how to leave it, and
// the offer to stop running in the tray instead. It keeps no state between
// frames; whether it shows is the launcher process's business.
//
// Immediate mode: main thread, inside a frame.
#pragma once

#include "ui/state/close_notice.h"
#include "ui/state/frame_context.h"
#include "ui/widgets/rect.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// One frame of the notice over `screen` in the style's popup frame and the
// dialogs' backdrop: NoAnswer while nothing was chosen; a backdrop click or
// Escape (while it is the top-most dialog) counts as Acknowledged.
CloseNoticeAnswer close_to_tray_notice(UiContext& context, FrameContext& frame, const Rect& screen);

// The notice's content in the column `ui`, 440 wide: the title, the message
// and the buttons, against the right edge and read from the right when not
// `left_to_right`. A button sets `answer`.
void close_to_tray_notice_body(Ui& ui, bool left_to_right, CloseNoticeAnswer& answer);

// The launcher's own name at 18 points in strong text, always laid out left
// to right, standing against the reading side.
void close_to_tray_notice_title(Ui& ui, bool left_to_right);

// "OK" (accent, at least 90 by 32) gives Acknowledged; "Don't keep running
// in the tray" (at least 32 high) gives DontKeepRunning. Drawn into a row.
void close_to_tray_notice_buttons(Ui& ui, bool left_to_right, CloseNoticeAnswer& answer);

}  // namespace qo::ui
