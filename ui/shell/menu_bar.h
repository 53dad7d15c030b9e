// The page design's menu bar: "File", "View", "Tools" and "Help", drawn with
// our own menus (ui/widgets/menus.h), titles and entries translated as they
// are drawn. It keeps nothing; a choice changes `UiApp` or its settings,
// sends a backend command, opens a dialog, copies the machine report or
// opens the launcher's page.
//
// Immediate mode: main thread, inside a frame.
#pragma once

#include "ui/state/frame_context.h"
#include "ui/state/platform_services.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The four menus in `bar`, a row as high as the bar; in Arabic the bar
// reads from the right ("File" rightmost) when `bar` fills from the right.
void menu_bar(Ui& bar, UiApp& app, FrameContext& frame, PlatformServices& platform);

}  // namespace qo::ui
