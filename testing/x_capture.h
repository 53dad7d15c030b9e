// Pictures of what a private X display shows, read back from the server as
// a user's screen shows them: the pixels a window really put there, not
// what a test rig drew on its own.
#pragma once

#include <optional>

#include "testing/ui_screens.h"

namespace qo::testing {

// The `width` x `height` pixels of the root window at (`x`, `y`) on the
// display DISPLAY names, opaque RGBA; none when the display cannot be
// opened or the area is not on the screen.
std::optional<Screen> capture_screen_area(int x, int y, int width, int height);

}  // namespace qo::testing
