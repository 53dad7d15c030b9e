// The launcher without a window: the frame logic runs on the headless
// context, pass after pass, sleeping in between until the interface's repaint
// schedule or another thread's wake-up says the next pass is due. It stores
// changed settings itself, since no window shell does.
#pragma once

#include <cstdint>
#include <variant>

#include "apps/kestrum-launcher/launcher_state.h"
#include "base/channel.h"

namespace qo::launcher {

enum class TrayOnlyOutcome : std::uint8_t {
  Quit,  // the caller ends the process through `log_exit_and_quit`
  Show,  // the caller opens the window
};

// Runs passes on `state.headless_context` until a pass asks to quit or to
// show the window, or until nothing can wake the loop any more (quit). Main
// thread only.
TrayOnlyOutcome run_tray_only_loop(LauncherState& state, Receiver<std::monostate>& wake);

}  // namespace qo::launcher
