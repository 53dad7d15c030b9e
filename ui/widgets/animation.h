// A value that moves linearly between 0 and 1 towards a wanted state, such
// as the hover look of a card, kept in ImGui's memory of the current window
// under its key. While it moves it asks the window for the next
// frame, so the motion goes on without input; at rest it asks for nothing.
//
// Immediate mode: main thread, inside a frame.
#pragma once

#include <string_view>

#include "ui/widgets/ui.h"

namespace qo::ui {

// The value under `key` after this frame's step towards 1 while `on`, else
// towards 0, taking `seconds` for the whole range (0 or less: at once). The
// first frame of a key starts at its target.
float animate_bool(Ui& ui, std::string_view key, bool on, double seconds);

}  // namespace qo::ui
