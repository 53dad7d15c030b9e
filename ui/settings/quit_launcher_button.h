// "Quit Qorvel Launcher" of the classic settings window's bottom row (Part
// 11.120): a secondary action button with no least width that asks the
// platform to quit. Main thread, inside a frame.
#pragma once

#include "ui/state/platform_services.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// Drawn only while `local_state_supported`; true when clicked (the quit is
// then asked for).
bool quit_launcher_button(Ui& ui, bool local_state_supported, PlatformServices& platform);

}  // namespace qo::ui
