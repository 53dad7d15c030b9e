// What the X display named by DISPLAY shows: where a top-level window is and
// the pixels the server holds for an area of the screen, read back with
// XGetImage, so a picture is what a user of that display would see.
#pragma once

#include <optional>
#include <string_view>

#include "testing/ui_screens.h"

struct _XDisplay;  // Xlib's Display

namespace qo::testing {

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// One connection to the display, kept for the whole run: it also keeps an
// Xvfb without a window manager from resetting itself whenever its last
// other client leaves, which a program starting just then would see as no
// display at all.
class XScreen {
 public:
  // Throws when the display cannot be opened.
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // The screen's own size.
  ScreenArea size() const;
  // The area of the viewable window titled `title` (a child of the root or
  // of a window manager's frame), in root coordinates; none while there is none.
  std::optional<ScreenArea> find_viewable_window(std::string_view title) const;
  // The pixels of `area` as opaque RGBA; none when it does not lie wholly
  // on the screen.
  std::optional<Screen> capture(const ScreenArea& area) const;

 private:
  ::_XDisplay* display_;
};

}  // namespace qo::testing
