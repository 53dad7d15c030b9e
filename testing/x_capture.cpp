/*
 * Finds a window on the X display by its title and copies a rectangle of the root window's pixels
 * into an RGBA Screen. One connection, opened by the constructor and closed by the destructor,
 * serves every query. The area that the window search returns is in root coordinates, so it can be
 * handed straight to the capture, which checks it against the display's size.
 */
#include "testing/x_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qo::testing {
namespace {

// Xlib ignores the value returned here; the failed request shows up as a zero or null result at
// its caller, which is why those results are checked below.
int ignore_error(Display*, XErrorEvent*) { return 0; }

bool titled(Display* display, Window window, std::string_view title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool same = title == name;
  XFree(name);
  return same;
}

// One level below the root and one below each of those: a window manager
// puts a client inside its frame.
std::optional<Window> find_titled(Display* display, Window parent, std::string_view title, int depth) {
  // Xlib fills in the root and the parent as well, though only the children are used.
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (titled(display, children[i], title)) {
      found = children[i];
    } else if (depth > 0) {
      found = find_titled(display, children[i], title, depth - 1);
    }
  }
  // The list is Xlib's allocation; the loop ends at the first match instead of returning, so it is
  // freed on that path too.
  if (children != nullptr) XFree(children);
  return found;
}

// The 8 bits of a channel whose bits `mask` holds.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // An empty mask has no lowest set bit to shift down to, and would make the divisor below zero.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long top = mask >> shift;
  // Scales to 0..255 whatever the mask's width: with mask 0xF800 the shift is 11 and top is 31, so
  // a field of 31 gives 255 and one of 16 gives 131.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

XScreen::XScreen() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("no X display: DISPLAY must name one");
  // A window can go away between listing it and asking for its name; Xlib's
  // own handler would end the process for that.
  XSetErrorHandler(ignore_error);
}

XScreen::~XScreen() { XCloseDisplay(display_); }

ScreenArea XScreen::size() const {
  const int screen = DefaultScreen(display_);
  return ScreenArea{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

std::optional<ScreenArea> XScreen::find_viewable_window(std::string_view title) const {
  const Window root = DefaultRootWindow(display_);
  const auto window = find_titled(display_, root, title, 1);
  if (!window) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, *window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child = 0;
  // The attributes' own x and y are relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to the root instead.
  XTranslateCoordinates(display_, *window, root, 0, 0, &x, &y, &child);
  return ScreenArea{x, y, attributes.width, attributes.height};
}

std::optional<Screen> XScreen::capture(const ScreenArea& area) const {
  // The area must lie wholly on the screen: at a width of 1920, x = 1900 with width 20 passes and
  // with width 21 is refused.
  const ScreenArea screen = size();
  if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 || area.x + area.width > screen.width ||
      area.y + area.height > screen.height) {
    return std::nullopt;
  }
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Screen out;
  out.width = area.width;
  out.height = area.height;
  out.rgba.resize(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4);
  std::size_t at = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out.rgba[at++] = channel(pixel, image->red_mask);
      out.rgba[at++] = channel(pixel, image->green_mask);
      out.rgba[at++] = channel(pixel, image->blue_mask);
      // The masks cover only the three colours, so every pixel is stored as opaque.
      out.rgba[at++] = 0xFF;
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace qo::testing
