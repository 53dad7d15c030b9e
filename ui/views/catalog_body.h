// The window's central area: the launcher's own update strips, the feed's
// notices, the view's title (newer design) or the filter row (classic), and
// the scrolling product list. The body keeps nothing between frames but the
// list the frame cache holds; every choice lands in the settings at once.
//
// Immediate mode: main thread, inside a frame.
#pragma once

#include <span>

#include "ui/state/frame_context.h"
#include "ui/state/navigation.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The body in `ui` (a column as tall as the area left to it); `entries` are
// the frame's navigation entries (newer design).
void catalog_body(Ui& ui, UiApp& app, FrameContext& frame, std::span<const NavigationEntry> entries);

}  // namespace qo::ui
